#pragma once
// Records every link it is asked to open.
#include <string>
#include <vector>

#include "host/core/Ports.hpp"

namespace qx {

class FakeUrlOpener : public UrlOpener {
 public:
  void open(std::string_view url) override { opened.emplace_back(url); }
  std::vector<std::string> opened;
};

}  // namespace qx
