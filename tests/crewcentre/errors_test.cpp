// The crew centre's error kinds as logs and reports show them.
#include <stdexcept>

#include <gtest/gtest.h>

#include "acars/base/reports.hpp"
#include "acars/crewcentre/errors.hpp"

namespace acars::crewcentre {
namespace {

// The status goes in front for the errors that carry one; a connection failure or a standard
// exception gives its bare text.
TEST(CrewErrors, TextCarriesTheStatus) {
  EXPECT_EQ(error_text(ApiError(409, "This booking already has a PIREP.")),
            "HTTP 409: This booking already has a PIREP.");
  EXPECT_EQ(error_text(Blocked(403, "A firewall stopped it")), "HTTP 403: A firewall stopped it");
  EXPECT_EQ(error_text(ConnectionFailure("timed out")), "timed out");
  EXPECT_EQ(error_text(std::out_of_range("index 4")), "index 4");
  // shown() names the kind and leaves the status out.
  EXPECT_EQ(Blocked(403, "x").shown(), "Blocked: x");
}

// build() takes the exception as a pointer and puts the name of its kind before the text, so a
// report tells an ApiError from a WebPageNotFile.
TEST(CrewErrors, ReportsNameTheKindAndStatus) {
  const auto api =
      base::build(std::make_exception_ptr(ApiError(409, "This booking already has a PIREP.")));
  EXPECT_EQ(api.error, "ApiError: HTTP 409: This booking already has a PIREP.");
  const auto blocked = base::build(
      std::make_exception_ptr(WebPageNotFile(415, "the link opens a web page, not the file")));
  EXPECT_EQ(blocked.error, "WebPageNotFile: HTTP 415: the link opens a web page, not the file");
}

}  // namespace
}  // namespace acars::crewcentre
