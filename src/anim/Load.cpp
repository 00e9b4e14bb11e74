#include "anim/Load.h"

#include "anim/PaletteSearch.h"
#include "report/Report.h"

namespace zaviv {

namespace fs = std::filesystem;

LoadOutcome paletteOutcome(int result) {
    if (result == 1) return LoadOutcome::kRendered;
    return result == -2 ? LoadOutcome::kBadColourCount : LoadOutcome::kPaletteUnreadable;
}

PaletteLoad loadPalette(PalF& palette, const std::string& file_name, const std::string& reference,
                        const std::string& io_pal) {
    PaletteLoad out;
    if (!io_pal.empty()) {
        const fs::path path(io_pal);
        out.file = path.has_root_directory() ? path : fs::current_path() / path;
    } else if (!followed(reference)) {
        report::cannotOpenPalette(reference);
        out.outcome = LoadOutcome::kAbsoluteReference;
        return out;
    } else {
        out.file = findPaletteFile(file_name, reference);
    }
    // A search that finds nothing still asks PalF for the empty path, which reports it.
    out.outcome = paletteOutcome(palette.load(out.file.string()));
    if (out.file.empty() && out.outcome == LoadOutcome::kPaletteUnreadable)
        out.outcome = LoadOutcome::kReferenceNotFound;
    return out;
}

}  // namespace zaviv
