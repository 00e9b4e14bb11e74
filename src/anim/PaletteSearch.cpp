// The stored reference is relative to a project root that the file does not record, so
// it is tried below the animation's own folder and then below each ancestor.
#include "anim/PaletteSearch.h"

namespace zaviv {

namespace fs = std::filesystem;

fs::path findPaletteFile(const fs::path& start, const fs::path& reference) {
    for (fs::path dir = start.parent_path(); !dir.empty(); dir = dir.parent_path()) {
        const fs::path candidate = dir / reference;
        // Missing candidates are skipped; any other failure of the query is thrown.
        if (fs::status(candidate).type() != fs::file_type::not_found) return fs::canonical(candidate);
        if (dir.parent_path() == dir) break;
    }
    return {};
}

}  // namespace zaviv
