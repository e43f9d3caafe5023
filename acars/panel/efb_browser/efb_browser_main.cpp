// acars-efb: the EFB window process alone.
#include "acars/panel/efb_browser/efb_browser.hpp"

int main(int argc, char** argv) { return acars::panel::efb_main(argc, argv); }
