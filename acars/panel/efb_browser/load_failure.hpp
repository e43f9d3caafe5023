#pragma once
// The name of a failed navigation as the EFB's error page shows it, for both windows that
// show the crew centre's EFB.
#include <QWebEngineLoadingInfo>
#include <string>

namespace acars::panel {

// The failure's name; the two that get no error page for a cancelled navigation
// ("OperationCanceled") and for a server's own answer ("Unknown"), whose page stays.
std::string efb_failure_code(const QWebEngineLoadingInfo& info);

}  // namespace acars::panel
