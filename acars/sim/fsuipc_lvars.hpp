#pragma once
// The L-var requests' connection over the FSUIPC clients: the own client, or the client
// package when the own one cannot connect.
#include <memory>
#include <string>
#include <vector>

#include "acars/aircraft/lvars.hpp"
#include "acars/sim/uipc.hpp"

namespace acars::sim {

// An FSUIPC client seen as the L-var requests' link.
class ClientLvarLink final : public aircraft::LvarLink {
 public:
  // `version` is FSUIPC's version as text (empty when the client cannot tell).
  ClientLvarLink(std::unique_ptr<FsuipcClient> client, std::string version);
  ~ClientLvarLink() override;
  ClientLvarLink(const ClientLvarLink&) = delete;
  ClientLvarLink& operator=(const ClientLvarLink&) = delete;

  void write(const std::vector<aircraft::LvarPut>& puts) override;
  double read_double(int offset) override;
  std::string version_text() const override { return version_; }
  void close() override;

 private:
  std::unique_ptr<FsuipcClient> client_;
  std::string version_;
};

// Opens FSUIPC as `connect` does, with a new Health; a backup it opens beside the main client is
// closed at once. UIPCError when neither client opens.
aircraft::OpenedLvarLink open_lvar_link(const Connector& via = {});

// The opener of such links, for the watchers and the check.
aircraft::LvarOpener lvar_opener(Connector via = {});

}  // namespace acars::sim
