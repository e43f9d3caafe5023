#pragma once
// The crew-centre requests' trust decision, for the program's other TLS clients (the window's
// browser), which must accept exactly what those requests accept.
#include <string>
#include <string_view>

#include "acars/crewcentre/crew_centre.hpp"

namespace acars::crewcentre {

// The system store's PEM file, as libcurl loads it.
std::string system_store_path();

// Whether a request through `tls` accepts the server's certificate chain `chain_pem` (PEM, the
// server's own first) for `host` (a name or an IP address): it leads to a trusted certificate,
// every link is in its validity period, the server's is made for TLS servers and names the host.
bool tls_trusts(const Tls& tls, std::string_view chain_pem, std::string_view host);

}  // namespace acars::crewcentre
