/*
 * Emits changed with the property each time the model reports one.
 */
#include "host/ui/windows/ModelBinding.hpp"

namespace qx {

ModelBinding::ModelBinding(HostModel& model, QObject* parent) : QObject(parent) {
  subscription_ = model.observe([this](HostModel::Property p) { emit changed(p); });
}

}  // namespace qx
