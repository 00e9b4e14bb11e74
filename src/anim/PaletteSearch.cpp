// The stored reference is relative to a project root that the file does not record, so
// it is tried below the animation's own folder and then below each ancestor.
#include "anim/PaletteSearch.h"

namespace zaviv {

namespace fs = std::filesystem;

namespace {

Failure queryFailed(const char* query, const fs::path& path, std::error_code ec) {
    return {Error::kFileSystem, {fs::filesystem_error(query, path, ec).what()}};
}

}  // namespace

Failure findPaletteFile(const fs::path& start, const fs::path& reference, fs::path& found) {
    found.clear();
    std::error_code ec;
    for (fs::path dir = start.parent_path(); !dir.empty(); dir = dir.parent_path()) {
        const fs::path candidate = dir / reference;
        // Missing candidates are skipped; any other failure of the query is returned.
        const fs::file_type type = fs::status(candidate, ec).type();
        if (type == fs::file_type::none) return queryFailed("status", candidate, ec);
        if (type != fs::file_type::not_found) {
            fs::path canonical = fs::canonical(candidate, ec);
            if (ec) return queryFailed("cannot make canonical path", candidate, ec);
            found = std::move(canonical);
            return {};
        }
        if (dir.parent_path() == dir) break;
    }
    return {};
}

}  // namespace zaviv
