// The key order of typed saved records.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "acars/tracking/saved_order.hpp"

namespace acars::tracking {
namespace {

// A record of three reals, a flag and a text its owner holds.
struct ThreeAndAFlag : SavedRecord<5> {
  enum Key : std::size_t { kA, kB, kC, kOn, kName };
  static const Names kNames;
  static const Kinds kKinds;
  std::string text;
  static ThreeAndAFlag from_json(const Json& map) {
    ThreeAndAFlag r;
    r.read(kNames, kKinds, map, [&](std::size_t, const Json& v) {
      if (!v.is_string()) return false;
      r.text = v.get<std::string>();
      return true;
    });
    return r;
  }
  Json to_json() const {
    return write(kNames, kKinds, [&](std::size_t) { return Json(text); });
  }
};
const ThreeAndAFlag::Names ThreeAndAFlag::kNames = {"a", "b", "c", "on", "name"};
const ThreeAndAFlag::Kinds ThreeAndAFlag::kKinds = {
    SavedKind::kReal, SavedKind::kReal, SavedKind::kReal, SavedKind::kFlag, SavedKind::kOther};

// Each step changes the record read from `from`; the saved map after it is `want`.
TEST(SavedOrder, KeysKeepTheirPlaceUntilErasedAndNewOnesGoToTheEnd) {
  using R = ThreeAndAFlag;
  struct Step {
    const char* what;
    std::function<void(R&)> change;
    const char* want;
  };
  const char* from = R"({"c":1,"x":[2],"on":1,"a":2.5})";
  const std::vector<Step> steps = {
      {"nothing", [](R&) {}, R"({"c":1,"x":[2],"on":1,"a":2.5})"},
      {"a written in place", [](R& r) { r.add(R::kA, 1); }, R"({"c":1,"x":[2],"on":1,"a":3.5})"},
      {"an integer read as a number, written as a real", [](R& r) { r.add(R::kC, 1); },
       R"({"c":2.0,"x":[2],"on":1,"a":3.5})"},
      {"a flag that was none, written in place", [](R& r) { r.set_flag(R::kOn, true); },
       R"({"c":2.0,"x":[2],"on":true,"a":3.5})"},
      {"a new key at the end", [](R& r) { r.keep_max(R::kB, 7); },
       R"({"c":2.0,"x":[2],"on":true,"a":3.5,"b":7.0})"},
      {"an erased key", [](R& r) { r.erase(R::kC); }, R"({"x":[2],"on":true,"a":3.5,"b":7.0})"},
      {"erased and written again: at the end", [](R& r) { r.set_real(R::kC, 1); },
       R"({"x":[2],"on":true,"a":3.5,"b":7.0,"c":1.0})"},
      {"the places after an erased key move up",
       [](R& r) {
         r.erase(R::kOn);
         r.keep_min(R::kB, 9);
         r.keep_min(R::kA, 1);
       },
       R"({"x":[2],"a":1.0,"b":7.0,"c":1.0})"},
      {"the owner's own value",
       [](R& r) {
         r.text = "n";
         r.put(R::kName);
       },
       R"({"x":[2],"a":1.0,"b":7.0,"c":1.0,"name":"n"})"},
  };
  R r = R::from_json(Json::parse(from));
  EXPECT_EQ(r.real(R::kC), 1.0);
  EXPECT_FALSE(r.flag(R::kOn));
  EXPECT_TRUE(r.has(R::kOn) && !r.own(R::kOn));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(r);
    EXPECT_EQ(r.to_json().dump(), Json::parse(step.want).dump());
    // What it wrote reads back the same.
    EXPECT_EQ(R::from_json(r.to_json()).to_json().dump(), r.to_json().dump());
  }
  // A value of another kind that is not the owner's form stays as it came.
  EXPECT_EQ(R::from_json(Json::parse(R"({"name":5,"b":"x"})")).to_json().dump(),
            R"({"name":5,"b":"x"})");
}

}  // namespace
}  // namespace acars::tracking
