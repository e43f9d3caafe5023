#include "acars/sim/fsuipc_lvars.hpp"

#include <utility>
#include <variant>

namespace acars::sim {

ClientLvarLink::ClientLvarLink(std::unique_ptr<FsuipcClient> client, std::string version)
    : client_(std::move(client)), version_(std::move(version)) {}

ClientLvarLink::~ClientLvarLink() {
  try {
    close();
  } catch (...) {
    // Nothing is left to tell at the end.
  }
}

void ClientLvarLink::write(const std::vector<aircraft::LvarPut>& puts) {
  if (!client_) throw UIPCError("the FSUIPC connection is closed");
  std::vector<Put> out;
  out.reserve(puts.size());
  for (const aircraft::LvarPut& p : puts) {
    if (const auto* d = std::get_if<double>(&p.value)) {
      out.push_back({p.offset, 'f', Value{*d}});
    } else if (const auto* u = std::get_if<std::uint32_t>(&p.value)) {
      out.push_back({p.offset, 'u', Value{std::uint64_t{*u}}});
    } else {
      const auto& bytes = std::get<std::string>(p.value);
      out.push_back({p.offset, static_cast<int>(bytes.size()), Value{bytes}});
    }
  }
  client_->write(out);
}

double ClientLvarLink::read_double(int offset) {
  if (!client_) throw UIPCError("the FSUIPC connection is closed");
  return number(client_->read({{offset, 'f'}}).at(0));
}

void ClientLvarLink::close() {
  std::unique_ptr<FsuipcClient> gone = std::move(client_);
  if (gone) gone->close();
}

aircraft::OpenedLvarLink open_lvar_link(const Connector& via) {
  Health health;
  Connected opened = connect(health, via);
  if (opened.backup) {
    try {
      opened.backup->close();
    } catch (...) {
      // The backup is not used; its closing changes nothing.
    }
  }
  std::string version;
  if (const auto* own = dynamic_cast<const UIPC*>(opened.client.get()))
    version = own->version_text();
  aircraft::OpenedLvarLink out;
  out.link = std::make_unique<ClientLvarLink>(std::move(opened.client), std::move(version));
  out.transport = health.transport();
  return out;
}

aircraft::LvarOpener lvar_opener(Connector via) {
  return [via = std::move(via)] { return open_lvar_link(via); };
}

}  // namespace acars::sim
