// The translation tables compiled in from acars/base/lang/*.po by po2cpp.py.
#pragma once

#include <span>
#include <string_view>

namespace acars::base::detail {

// One compiled language: its code and one translation per key, in key order.
struct CompiledTable {
  std::string_view code;
  std::span<const std::string_view> values;
};

// The English keys, in table order.
std::span<const std::string_view> compiled_keys();

// The languages whose PO file was present and sound when the program was built.
std::span<const CompiledTable> compiled_tables();

}  // namespace acars::base::detail
