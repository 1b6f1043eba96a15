#pragma once

// What an opened handle really is: the system's own name for it, to tell an
// entry from whatever a link in its place leads to.

#include <windows.h>

#include <string>

namespace orvanel::platform::win {

// The normalised DOS path of what the handle has open; empty when unknown.
std::wstring final_path(HANDLE handle);

// Whether the opened object is the entry `name` of the folder `folder` has
// open, and not something a link there leads to. Systems that resolve links
// below the reparse-point machinery (Wine's view of a Unix symbolic link)
// give themselves away by the final path of what they opened.
bool is_entry_of(HANDLE opened, HANDLE folder, const std::wstring& name);

// The same for a path: its folder is looked up by name.
bool is_entry_itself(HANDLE opened, const std::wstring& path);

}  // namespace orvanel::platform::win
