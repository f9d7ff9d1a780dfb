// The tunnel's DNS through two dynamic-store entries written by scutil.
#pragma once

#include <string>
#include <vector>

#include "context.h"

namespace kiv {

std::string scutil_dns_script(const helper_ctx& ctx, const std::string& iface, const std::vector<std::string>& dns_servers,
                              const std::vector<std::string>& addresses);
void configure_scutil_dns(const helper_ctx& ctx, const std::string& iface, const std::vector<std::string>& dns_servers,
                          const std::vector<std::string>& addresses);
void remove_scutil_dns(const helper_ctx& ctx, const std::string& iface);

}  // namespace kiv
