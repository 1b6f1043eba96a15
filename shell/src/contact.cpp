/*
 * Builds the web address of the contact page from the host's kind and version, and checks an
 * address before it is opened. The caller takes the year from host_app_year, which searches the
 * running executable's path, and hands it to contact_page_address. Nothing is kept between calls.
 */
#include "orvanel/shell/contact.h"

#include <cctype>

#include "orvanel/platform/executable.h"
#include "orvanel/shell/core/host.h"
#include "orvanel/shell/core/product.h"

namespace orvanel::shell {

std::string find_app_year(std::string_view path) {
  const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  // Adding 4 to i, not taking 4 from the unsigned size, keeps a shorter path from wrapping round.
  // The first year in range wins: in "2013/2024" index 0 is passed over and index 5 gives 2024.
  for (std::size_t i = 0; i + 4 <= path.size(); ++i) {
    if (path[i] != '2' || path[i + 1] != '0' || !digit(path[i + 2]) || !digit(path[i + 3])) {
      continue;
    }
    const int year = std::stoi(std::string(path.substr(i, 4)));
    if (year >= 2014 && year <= 2100) return std::string(path.substr(i, 4));
  }
  return "unknown";
}

std::string host_app_year() {
  return find_app_year(platform::executable_path());
}

std::string contact_page_address(const PF_InData* in_data, std::string_view vendor_host,
                                 std::string_view app_year) {
  std::string host_app;
  if (is_after_effects(in_data)) host_app = "ae";
  if (is_premiere(in_data)) host_app = "premiere";
  host_app += std::to_string(in_data->version.major);

  std::string address = "https://";
  address.append(vendor_host).append("/r/plugin-contact?");
  address.append("plugin_name=").append(kProductName);
  address.append("&version=").append(version_text());
  address.append("&host_app=").append(host_app);
  address.append("&app_version=").append(app_year);
  address.append("&os=windows&arch=x64");
  return address;
}

bool is_web_address(std::string_view address) {
  const auto starts_with_nocase = [&](std::string_view prefix) {
    if (address.size() <= prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      // Only the address is lowered, so a prefix must be given in lower case.
      if (std::tolower(static_cast<unsigned char>(address[i])) != prefix[i]) return false;
    }
    return true;
  };
  return starts_with_nocase("https://") || starts_with_nocase("http://");
}

}  // namespace orvanel::shell
