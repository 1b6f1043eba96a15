/*
 * Checks the pieces of the contact page link: the year found in the host's path, the address built
 * from host and version, and the test an address must pass before it is opened.
 */
#include <gtest/gtest.h>

#include "orvanel/shell/contact.h"

namespace orvanel::shell {
namespace {

TEST(Contact, AppYearFromThePath) {
  struct Case {
    const char* path;
    const char* year;
  };
  // Years from 2014 to 2099 count. A rejected one does not end the search: in "/opt/2013/2099"
  // 2013 is passed over and 2099 found. "202" is too short to be a year.
  const Case cases[] = {
      {"/opt/Host 2025/host", "2025"},
      {"/opt/Host 2013/host", "unknown"},
      {"/opt/Host 2101/host", "unknown"},
      {"/opt/20x/Host 2024/bin", "2024"},  // an earlier "20" that is no year
      {"/opt/2013/2099", "2099"},
      {"/opt/2100", "unknown"},  // only years written 20xx are looked at
      {"/opt/2014", "2014"},
      {"/usr/bin/host", "unknown"},
      {"202", "unknown"},
      {"", "unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(find_app_year(c.path), c.year) << c.path;
}

TEST(Contact, AddressForEachHost) {
  struct Case {
    A_long appl_id;
    A_short major;
    const char* expected;
  };
  // A known host puts a prefix before its major version, as in ae13; an unknown id leaves the bare
  // number, here 9. The minor version 28 does not appear.
  const Case cases[] = {
      {PF_APPL_ID_AFTER_EFFECTS, 13,
       "https://vendor.example/r/plugin-contact?plugin_name=Orvanel&version=0.2.2&host_app=ae13"
       "&app_version=2025&os=windows&arch=x64"},
      {PF_APPL_ID_PREMIERE, 13,
       "https://vendor.example/r/plugin-contact?plugin_name=Orvanel&version=0.2.2&host_app="
       "premiere13&app_version=2025&os=windows&arch=x64"},
      {0x41424344, 9,
       "https://vendor.example/r/plugin-contact?plugin_name=Orvanel&version=0.2.2&host_app=9"
       "&app_version=2025&os=windows&arch=x64"},
  };
  for (const Case& c : cases) {
    PF_InData in{};
    in.appl_id = c.appl_id;
    in.version = {c.major, 28};
    EXPECT_EQ(contact_page_address(&in, "vendor.example", "2025"), c.expected);
  }
}

// The scheme must open the text, in either case, and something must follow it.
TEST(Contact, OnlyWebAddressesAreOpened) {
  EXPECT_TRUE(is_web_address("https://a.example/x"));
  EXPECT_TRUE(is_web_address("HTTP://a.example"));
  EXPECT_FALSE(is_web_address("file:///etc/passwd"));
  EXPECT_FALSE(is_web_address("https://"));
  EXPECT_FALSE(is_web_address("--help https://a"));
  EXPECT_FALSE(is_web_address(""));
}

}  // namespace
}  // namespace orvanel::shell
