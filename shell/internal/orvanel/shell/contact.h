#pragma once

// The Help / Contact button's web page.

#include <string>
#include <string_view>

#include "orvanel/host_interface/effect_api.h"

namespace orvanel::shell {

// The first four-digit year from 2014 to 2100 in the path, or "unknown".
std::string find_app_year(std::string_view path);

// The release year of the host, read from its executable's path.
std::string host_app_year();

// The contact page's address for this host, with its query.
std::string contact_page_address(const PF_InData* in_data, std::string_view vendor_host,
                                 std::string_view app_year);

// True for the http and https addresses that may be handed to a browser.
bool is_web_address(std::string_view address);

}  // namespace orvanel::shell
