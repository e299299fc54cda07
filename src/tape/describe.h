// Descriptions of files as boards keep them: FILE_ID.DIZ inside an archive,
// FILES.BBS and DESCRIPT.ION listings beside the files. Pure functions.
#pragma once
#include <map>
#include <string>
#include <string_view>

namespace tape {

// A description's text as the catalogue keeps it: UTF-8 (CP437 bytes
// converted; UTF-8 kept), CR and control characters dropped, tabs as
// blanks, cut at a Ctrl-Z, blanks at line ends and empty lines at either end
// dropped, at most kMaxLines lines of at most kMaxColumns characters.
inline constexpr size_t kMaxLines = 10;
inline constexpr size_t kMaxColumns = 80;
std::string cleanDescription(std::string_view raw);

// Upper-cased ASCII, the key the listings' names are looked up by.
std::string foldName(std::string_view name);

// The listing kinds, by a member's name (without its directory).
enum class Listing { None, FilesBbs, DescriptIon };
Listing listingKind(std::string_view name);

// FILES.BBS: "NAME.EXT  description", a PCBoard "NAME.EXT  size  date
// description", and continuation lines that begin with a blank, '|' or
// '+'. DESCRIPT.ION: "name description" or "\"long name\" description",
// cut at a ^D (4DOS's extra data). Keys are foldName(name).
std::map<std::string, std::string> parseListing(Listing kind, std::string_view text);

// Whether a member's name says it is an archive that may hold a FILE_ID.DIZ.
bool mayHoldDiz(std::string_view name);
bool isDizName(std::string_view name);

}  // namespace tape
