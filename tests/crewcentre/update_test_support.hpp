#pragma once
// Shared pieces of the updater tests: an Ed25519 key made by the openssl command for
// one test, build lists signed with it, and a crew-centre client on the default address.
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "acars/common/crypto.hpp"
#include "acars/common/json.hpp"
#include "acars/common/process.hpp"
#include "acars/crewcentre/crew_centre.hpp"
#include "tests/crewcentre/devcrew_fixture.hpp"
#include "tests/crewcentre/key_test_support.hpp"

namespace acars::crewcentre::test {

inline std::string openssl(const std::vector<std::string>& args) {
  ProcessSpec spec;
  spec.argv = {"openssl"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  ProcessResult r = run_process(spec);
  if (r.exit_code != 0) throw std::runtime_error("openssl failed: " + r.stderr_data);
  return r.stdout_data;
}

// A publisher key of the test's own; lists are signed with the openssl command.
class TestSigner {
 public:
  TestSigner() {
    openssl({"genpkey", "-algorithm", "ed25519", "-out", pem().string()});
    const std::string der = openssl({"pkey", "-in", pem().string(), "-pubout", "-outform", "DER"});
    public_ = base64_encode(der.substr(der.size() - 32));
  }
  std::filesystem::path pem() const { return dir_.path() / "publisher.pem"; }
  // The public key as the program writes its built-in keys.
  const std::string& public_b64() const { return public_; }
  std::vector<std::string> keys() const { return {public_}; }
  // The base64 signature of `text`.
  std::string sign(const std::string& text) const {
    const auto msg = dir_.path() / "message";
    spit(msg, text);
    return base64_encode(
        openssl({"pkeyutl", "-sign", "-rawin", "-inkey", pem().string(), "-in", msg.string()}));
  }
  // A `manifests` entry: the list's text and its signature.
  Json entry(const Json& manifest) const {
    const std::string text = to_text(manifest);
    return Json{{"manifest", text}, {"signature", sign(text)}};
  }

 private:
  TempDir dir_;
  std::string public_;
};

// A client on the default crew centre, which the test identity sends to the development crew
// centre.
inline std::unique_ptr<CrewCentre> default_client(std::string token = "dev-token") {
  return std::make_unique<CrewCentre>("https://crew.norvane.app", std::move(token),
                                      test_identity());
}

}  // namespace acars::crewcentre::test
