#include "kit/controller/PairingError.hpp"

namespace qx {

std::string_view name(PairingError error) {
  switch (error) {
    case PairingError::macNotFound: return "macNotFound";
    case PairingError::noReply: return "noReply";
    case PairingError::denied: return "denied";
    case PairingError::versionMismatch: return "versionMismatch";
    case PairingError::cancelled: return "cancelled";
  }
  return "unknown";
}

}  // namespace qx
