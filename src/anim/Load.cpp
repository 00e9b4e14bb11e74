/*
 * Chooses the palette file for one load (io_pal, or a search from the animation's folder), loads
 * it into palette, and records which file was read and how the load went.
 */
#include "anim/Load.h"

#include "anim/PaletteSearch.h"
#include "report/Report.h"

namespace zaviv {

namespace fs = std::filesystem;

PaletteLoad loadPalette(PalF& palette, const std::string& file_name, const std::string& reference,
                        const std::string& io_pal) {
    PaletteLoad out;
    if (!io_pal.empty()) {
        const fs::path path(io_pal);
        // A relative io_pal is taken from the current folder, not from the animation's folder.
        out.file = path.has_root_directory() ? path : fs::current_path() / path;
    } else if (!followed(reference)) {
        report::error({Error::kCannotOpenPalette, {reference}});
        out.failure = {Error::kAbsoluteReference, {reference}};
        return out;
    } else if ((out.failure = findPaletteFile(file_name, reference, out.file))) {
        return out;
    }
    // A search that finds nothing still asks PalF for the empty path, which reports it.
    out.failure = palette.load(out.file.string());
    // An empty file here means the search found nothing, so PalF's failure for the empty path
    // becomes kReferenceNotFound, naming the stored reference.
    if (out.file.empty() && out.failure) out.failure = {Error::kReferenceNotFound, {reference}};
    return out;
}

}  // namespace zaviv
