// The crew-centre requests' trust decision, asked for a chain another TLS client was shown: the
// test CA's server certificate is trusted exactly with the CA in the bundle and for the names it
// carries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "acars/common/files.hpp"
#include "acars/crewcentre/tls_trust.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_paths.hpp"

namespace acars::crewcentre {
namespace {

namespace fs = std::filesystem;

// A throw-away CA and its server certificate in `dir`, from the development crew centre's script.
void trust_make_certs(const fs::path& dir) {
  const std::string cmd = "'" + std::string(ACARS_SOURCE_DIR) + "/tools/devcrew/make_certs.sh' '" +
                          dir.string() + "' crew.norvane.app";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

TEST(TlsTrust, TheServerCertificateOfTheBundlesCaIsTrustedForItsNamesOnly) {
  acars::test::TempDir ours;
  acars::test::TempDir other;
  trust_make_certs(ours.path());
  trust_make_certs(other.path());
  const std::string server = *read_bounded(ours.path() / "server.pem", 1 << 20);
  const std::string ca = *read_bounded(ours.path() / "ca.pem", 1 << 20);
  const auto with_ca = Tls::with_bundle(ours.path() / "ca.pem");
  const auto other_ca = Tls::with_bundle(other.path() / "ca.pem");
  const auto system = Tls::system_only();
  ASSERT_TRUE(with_ca->has_bundle());

  struct Case {
    const Tls& tls;
    std::string chain;
    std::string host;
    bool trusted;
  };
  const Case cases[] = {
      {*with_ca, server, "127.0.0.1", true},
      {*with_ca, server, "::1", true},
      {*with_ca, server, "localhost", true},
      {*with_ca, server, "crew.norvane.app", true},
      // The chain as a server sends it, its CA after it.
      {*with_ca, server + ca, "127.0.0.1", true},
      // Names the certificate does not carry.
      {*with_ca, server, "127.0.0.2", false},
      {*with_ca, server, "norvane.app", false},
      {*with_ca, server, "evil.crew.norvane.app", false},
      {*with_ca, server, "", false},
      // Without the CA, or with another one: no more than the crew-centre requests accept.
      {*other_ca, server, "127.0.0.1", false},
      {*system, server, "127.0.0.1", false},
      {*system, server + ca, "127.0.0.1", false},
      // The CA itself is no server certificate, and no text is no chain.
      {*with_ca, ca, "127.0.0.1", false},
      {*with_ca, "", "127.0.0.1", false},
      {*with_ca, "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", "127.0.0.1",
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tls_trusts(c.tls, c.chain, c.host), c.trusted)
        << c.host << " with " << c.chain.size() << " bytes of chain";
  }
}

}  // namespace
}  // namespace acars::crewcentre
