// The stored reference is relative to a project root that the file does not record, so
// it is tried below the animation's own folder and then below each ancestor.
#include "anim/PaletteSearch.h"

namespace zaviv {

namespace fs = std::filesystem;

namespace {

// The failure in the system's short words and the path once ("Permission denied:
// /a/b"), not the library's text, which names the query and brackets the path.
Failure queryFailed(const fs::path& path, std::error_code ec) {
    return {Error::kFileSystem, {ec.message() + ": " + path.string()}};
}

}  // namespace

Failure findPaletteFile(const fs::path& start, const fs::path& reference, fs::path& found) {
    found.clear();
    std::error_code ec;
    for (fs::path dir = start.parent_path(); !dir.empty(); dir = dir.parent_path()) {
        const fs::path candidate = dir / reference;
        // Missing candidates are skipped; any other failure of the query is returned.
        // A name too long for the system names no file there: a reference of any length
        // is looked for as any other, and found nowhere.
        const fs::file_type type = fs::status(candidate, ec).type();
        if (type == fs::file_type::none && ec != std::errc::filename_too_long) return queryFailed(candidate, ec);
        if (type != fs::file_type::not_found && type != fs::file_type::none) {
            fs::path canonical = fs::canonical(candidate, ec);
            if (ec) return queryFailed(candidate, ec);
            found = std::move(canonical);
            return {};
        }
        if (dir.parent_path() == dir) break;
    }
    return {};
}

}  // namespace zaviv
