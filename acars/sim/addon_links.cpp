/*
 * Adapts a simulator source to the narrow interfaces that the add-on code expects. Each factory
 * asks the source for the capability it needs and wraps it in an adapter that forwards calls and
 * owns nothing, which is why the source must live longer. A missing capability ends in BadValue
 * for the learning and the input events, but in an empty result for the channel and the host. The
 * SimConnect clients for PMDG and MobiFlight satisfy their interfaces but always fail in open().
 */
#include "acars/sim/addon_links.hpp"

#include <map>
#include <span>
#include <utility>
#include <vector>

#include "acars/common/errors.hpp"
#include "acars/sim/simconnect_dll.hpp"
#include "acars/sim/xplane_link.hpp"

namespace acars::sim {

namespace {

// Forwards to the source's variables; keeps_list decides whether the add-on list is passed on.
class SourceVariables final : public aircraft::LearningSource {
 public:
  SourceVariables(AddonVariables& vars, bool keeps_list) : vars_(vars), keeps_list_(keeps_list) {}
  void watch_lvars(const std::vector<std::string>& names) override { vars_.watch_lvars(names); }
  std::map<std::string, double> addon_values() override { return vars_.addon_values(); }
  std::map<std::string, double> lvar_values() override { return vars_.lvar_values(); }
  std::optional<std::vector<std::string>> addon() override {
    // nullopt says that the source keeps no list, which differs from a list that is empty.
    if (!keeps_list_) return std::nullopt;
    return vars_.addon();
  }

 private:
  AddonVariables& vars_;
  bool keeps_list_;
};

// Combines two capabilities: the listing is required and held by reference, while the variables
// are optional and held by a pointer that may be null.
class SourceInputs final : public aircraft::InputEventSource {
 public:
  SourceInputs(InputEventListing& inputs, AddonVariables* vars) : inputs_(inputs), vars_(vars) {}
  void list_input_events() override { inputs_.list_input_events(); }
  std::optional<std::vector<std::string>> input_events() override { return inputs_.input_events(); }
  std::vector<std::string> learn_inputs(const std::vector<std::string>& names) override {
    return inputs_.learn_inputs(names);
  }
  std::map<std::string, double> addon_values() override {
    // A source without variables gives an empty map, so callers need no check of their own.
    return vars_ ? vars_->addon_values() : std::map<std::string, double>{};
  }

 private:
  InputEventListing& inputs_;
  AddonVariables* vars_;
};

// SimConnect's calls exist only for Windows; here loading the library already fails.
class StandInClientData final : public aircraft::pmdg::ClientData {
 public:
  long open(const std::string&) override {
    // Loading comes first so that the loader's own error reaches the caller. The throw after it
    // makes sure open() never returns as if a connection existed.
    simconnect_dll::load();
    throw ConnectionFailure("MSFS isn't running");
  }
  void map_area(const std::string&, std::uint32_t) override {}
  void add_block(std::uint32_t, std::uint32_t, std::uint32_t) override {}
  void request(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {
  }
  // No data can ever arrive, because open() never succeeds; the other calls do nothing for the
  // same reason.
  std::optional<std::vector<std::uint8_t>> next() override { return std::nullopt; }
  void close() override {}
};

// As StandInClientData, for the MobiFlight discovery's calls.
class StandInModuleCalls final : public aircraft::ModuleCalls {
 public:
  long open(const std::string&) override {
    // The loader's error takes precedence here too, and the throw covers a load that returns.
    simconnect_dll::load();
    throw ConnectionFailure("MSFS isn't running");
  }
  void map_area(const std::string&, std::uint32_t) override {}
  void add_block(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {}
  void request(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {}
  void set_data(std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) override {}
  std::optional<std::vector<std::uint8_t>> next() override { return std::nullopt; }
  void close() override {}
};

// Passes on the readers' view of the variables: the values, the refused names and whether they can
// be read at all.
class VariablesChannel final : public aircraft::SourceChannel {
 public:
  explicit VariablesChannel(AddonVariables& vars) : vars_(vars) {}
  std::map<std::string, double> lvar_values() override { return vars_.lvar_values(); }
  std::vector<std::string> lvars_refused() override { return vars_.lvars_refused(); }
  std::optional<bool> reads_lvars() override { return vars_.reads_lvars(); }

 private:
  AddonVariables& vars_;
};

}  // namespace

std::unique_ptr<aircraft::ModuleCalls> mobiflight_calls() {
  return std::make_unique<StandInModuleCalls>();
}

aircraft::ModuleLinkMaker mobiflight_links() {
  // Hands over the function itself, not a client, so nothing is created or opened at this point.
  return aircraft::simconnect_links(mobiflight_calls);
}

std::shared_ptr<aircraft::SourceChannel> source_channel(Source& source) {
  AddonVariables* vars = source.addon_variables();
  // A missing capability is a normal answer here, unlike in learning_source(), which throws for
  // the same source.
  if (!vars) return nullptr;
  return std::make_shared<VariablesChannel>(*vars);
}

std::shared_ptr<aircraft::LearningSource> learning_source(Source& source) {
  AddonVariables* vars = source.addon_variables();
  if (!vars) throw BadValue("the source reads no add-on variables");
  const std::string code = source.simulator_code();
  // The list is passed on for these two simulator codes; with any other code addon() gives nullopt
  // even if the source has one.
  return std::make_shared<SourceVariables>(*vars, code == "xplane" || code == "fsuipc");
}

std::shared_ptr<aircraft::InputEventSource> input_source(Source& source) {
  InputEventListing* inputs = source.input_event_listing();
  if (!inputs) throw BadValue("the source lists no input events");
  // addon_variables() may be null here, and SourceInputs allows for it.
  return std::make_shared<SourceInputs>(*inputs, source.addon_variables());
}

std::optional<std::string> listing_host(Source& source) {
  XplaneLink* link = source.xplane_link();
  // The presence of an X-Plane link decides, not the simulator code; host_of() then judges the
  // address.
  if (!link) return std::nullopt;
  return aircraft::host_of(link->addr().host);
}

std::unique_ptr<aircraft::pmdg::ClientData> windows_client_data() {
  return std::make_unique<StandInClientData>();
}

aircraft::pmdg::LinkMaker pmdg_links() {
  // As with mobiflight_links(), the maker function is passed and no client exists yet.
  return aircraft::pmdg::client_data_links(windows_client_data);
}

}  // namespace acars::sim
