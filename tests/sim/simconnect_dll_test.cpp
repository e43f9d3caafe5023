#include "acars/sim/simconnect_dll.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "acars/common/crypto.hpp"
#include "acars/common/errors.hpp"
#include "tests/support/temp_dir.hpp"

namespace acars::sim::simconnect_dll {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::string kWithInputs =
    "MZ...SimConnect_Open\0SimConnect_EnumerateInputEvents\0SimConnect_GetInputEvent\0SimConnect_SubscribeInputEvent"s;
const std::string kWithout = "MZ...SimConnect_Open\0SimConnect_Close"s;

class SimconnectDllFind : public ::testing::Test {
 protected:
  void SetUp() override {
    places.program_dir = root / "program";
    places.sdk_dirs = {(root / "MSFS 2024 SDK").string(), (root / "MSFS SDK").string()};
    places.env = [this](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
  }

  // Writes a library file and gives its path.
  fs::path library(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  void accept(const std::string& bytes) { places.accepted.insert(hex_encode(sha256(bytes))); }

  acars::test::TempDir tmp{"simconnect-dll"};
  fs::path root = tmp.path();
  Places places;
  std::map<std::string, std::string> env;
};

TEST_F(SimconnectDllFind, CandidatesInOrderAndOnlyAbsoluteSdkFolders) {
  env = {{"MSFS2024_SDK", "relative/sdk"}, {"MSFS_SDK", (root / "envsdk").string()}};
  auto list = candidates(places);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], root / "program" / "acars" / "vendor" / "simconnect" / "SimConnect.dll");
  EXPECT_EQ(list[1], root / "envsdk" / "SimConnect SDK" / "lib" / "SimConnect.dll");
  EXPECT_EQ(list[2], root / "MSFS 2024 SDK" / "SimConnect SDK" / "lib" / "SimConnect.dll");

  EXPECT_TRUE(absolute_folder("C:\\MSFS SDK"));
  EXPECT_TRUE(absolute_folder("d:/sdk"));
  EXPECT_TRUE(absolute_folder("\\\\server\\share"));
  EXPECT_TRUE(absolute_folder("/opt/sdk"));
  EXPECT_FALSE(absolute_folder("C:sdk"));
  EXPECT_FALSE(absolute_folder("sdk"));
}

TEST_F(SimconnectDllFind, AnAcceptedEnvironmentSdkWithInputEventsComesFirst) {
  const auto own = library(candidates(places)[0], kWithout);
  const auto sdk = library(sdk_library(root / "envsdk"), kWithInputs);
  accept(kWithout);
  accept(kWithInputs);
  env = {{"MSFS_SDK", (root / "envsdk").string()}};
  EXPECT_EQ(find(places), sdk);
  EXPECT_TRUE(reads_input_events(sdk));
  EXPECT_FALSE(reads_input_events(own));
  EXPECT_FALSE(reads_input_events(root / "missing.dll"));
}

TEST_F(SimconnectDllFind, ACopyWithAnotherDigestIsNeverTaken) {
  const std::string other = kWithInputs + "patched";
  const auto own = library(candidates(places)[0], other);
  const auto sdk = library(sdk_library(root / "envsdk"), other);
  const auto root_sdk = library(sdk_library(places.sdk_dirs[1]), other);
  env = {{"MSFS2024_SDK", (root / "envsdk").string()}};
  accept(kWithInputs);
  EXPECT_EQ(find(places), std::nullopt) << "no accepted copy anywhere";
  EXPECT_FALSE(microsofts(own, places.accepted));

  // The accepted build at the drive root is taken over the program's unaccepted copy.
  library(root_sdk, kWithInputs);
  EXPECT_EQ(find(places), root_sdk);

  // An accepted environment SDK without input events does not jump the queue.
  const auto plain = library(sdk_library(root / "envsdk"), kWithout);
  accept(kWithout);
  library(own, kWithout);
  EXPECT_EQ(find(places), own);
  (void)plain;
}

TEST_F(SimconnectDllFind, NoDigestAcceptedMeansNoCopy) {
  places.accepted.clear();
  library(candidates(places)[0], kWithInputs);
  EXPECT_EQ(find(places), std::nullopt);
}

TEST(SimconnectDll, LoadingFailsOnThisSystemWithTheLoadersText) {
  try {
    load();
    ADD_FAILURE() << "loaded";
  } catch (const ConnectionFailure& e) {
    EXPECT_STREQ(e.what(), "SimConnect.dll not found (SimConnect needs Windows)");
  }
}

}  // namespace
}  // namespace acars::sim::simconnect_dll
