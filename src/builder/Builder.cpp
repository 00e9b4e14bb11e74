#include "builder/Builder.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <utility>

#include "builder/ColorMap.h"
#include "codec/Encode.h"
#include "format/Layout.h"
#include "render/KivFrameBuffer.h"
#include "report/Error.h"

namespace zaviv {
namespace {

constexpr uint32_t kMaxRunLength = 255;  // color_count, and offset, are one byte
constexpr uint32_t kMaxRuns = 255;       // block_count is one byte
constexpr uint64_t kMaxSide = 65535;     // width and height are 16-bit

// A stretch of visible pixels of a row, and the gap before it (from the end of the
// previous stretch, or from the row start).
struct Stretch {
    uint32_t gap;
    uint32_t start;
    uint32_t length;
};

// Runs that a stretch takes: a zero-length run for every 255 pixels of its gap beyond
// the first 255 (an offset is one byte), and a run for every 255 of its pixels.
uint32_t runsOf(const Stretch& s) {
    const uint32_t gapRuns = s.gap == 0 ? 0 : (s.gap - 1) / kMaxRunLength;
    return gapRuns + (s.length + kMaxRunLength - 1) / kMaxRunLength;
}

// The stretches of one row of width pixels at rgba.
std::vector<Stretch> stretchesOf(const uint8_t* rgba, uint32_t width) {
    std::vector<Stretch> out;
    uint32_t end = 0;  // of the previous stretch
    for (uint32_t x = 0; x < width;) {
        if (rgba[4 * x + 3] == 0) {
            ++x;
            continue;
        }
        const uint32_t start = x;
        while (x < width && rgba[4 * x + 3] != 0) ++x;
        out.push_back(Stretch{start - end, start, x - start});
        end = x;
    }
    return out;
}

// When the stretches take more runs than a row can hold and joining is allowed, joins
// stretches across their narrowest gaps (to be filled with the palette's transparent
// colour) while that saves runs. Gives the number of runs that the stretches take.
uint64_t bridge(std::vector<Stretch>& stretches, bool allowed) {
    uint64_t runs = 0;
    for (const Stretch& s : stretches) runs += runsOf(s);
    if (runs <= kMaxRuns || !allowed) return runs;
    std::vector<size_t> order(stretches.size() > 0 ? stretches.size() - 1 : 0);
    std::iota(order.begin(), order.end(), size_t{1});  // the gap before stretch i, i >= 1
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return stretches[a].gap < stretches[b].gap; });
    // into[i]: the stretch that stretch i was joined to (itself while it stands alone).
    std::vector<size_t> into(stretches.size());
    std::iota(into.begin(), into.end(), size_t{0});
    const auto owner = [&](size_t i) {
        while (into[i] != i) i = into[i] = into[into[i]];
        return i;
    };
    for (size_t i : order) {
        if (runs <= kMaxRuns) break;
        Stretch& left = stretches[owner(i - 1)];
        const Stretch& right = stretches[i];
        const Stretch joined{left.gap, left.start, left.length + right.gap + right.length};
        const uint32_t before = runsOf(left) + runsOf(right);
        const uint32_t after = runsOf(joined);
        if (after >= before) continue;
        left = joined;
        into[i] = owner(i - 1);
        runs -= before - after;
    }
    std::vector<Stretch> kept;
    for (size_t i = 0; i < stretches.size(); ++i)
        if (owner(i) == i) kept.push_back(stretches[i]);
    stretches.swap(kept);
    return runs;
}

class FrameBuilder {
public:
    FrameBuilder(ColorMap& colors, const BuildOptions& options, BuildReport& report, Arena& arena)
        : colors_(colors), options_(options), report_(report), runs_(&arena), indices_of_runs_(&arena) {}

    KivFrame build(const SourceImage& image, size_t f) {
        KivFrame frame;
        frame.width = static_cast<uint16_t>(image.width);
        frame.height = static_cast<uint16_t>(image.height);
        frame.x_offset = static_cast<int16_t>(image.x_offset);
        frame.y_offset = static_cast<int16_t>(image.y_offset);
        frame.is_shadow = image.shadow ? 1 : 0;
        frame.unk1 = format::kWrittenUnk1;
        frame.unk2 = format::kWrittenUnk2;
        frame.pixel_sets.reserve(frame.height);
        const uint32_t width = frame.width;
        indices_.resize(width);
        uint64_t bytes = format::kFrameHeaderBytes;
        for (uint32_t y = 0; y < frame.height; ++y) {
            const uint8_t* row = image.rgba + uint64_t{y} * width * 4;
            std::vector<Stretch> stretches = stretchesOf(row, width);
            const uint64_t runs = bridge(stretches, !image.shadow && colors_.transparentIndex() >= 0);
            if (runs > kMaxRuns) {
                raise({image.shadow ? Error::kTooManyRunsInShadow : Error::kTooManyRuns,
                       {rowName(f, y), std::to_string(runs), std::to_string(kMaxRuns)}});
            }
            if (!image.shadow && image.indices)
                takeRow(row, image.indices + uint64_t{y} * width, stretches);
            else if (!image.shadow)
                mapRow(row, stretches, f, y);
            // Built with the arena's allocator and moved in, which keeps it.
            KivPixelSet& set =
                frame.pixel_sets.emplace_back(KivPixelSet{static_cast<uint8_t>(runs), ArenaVector<KivPixelBlock>(runs_)});
            set.blocks.reserve(runs);
            for (const Stretch& s : stretches) addRuns(set, s, image.shadow);
            bytes += 1 + format::kRunHeaderBytes * runs;
            if (!image.shadow)
                for (const Stretch& s : stretches) bytes += s.length;
        }
        frame.frame_size = static_cast<uint32_t>(bytes);  // at most 14 + 32767 x (1 + 255 x 257)
        return frame;
    }

private:
    // The indices of the stretches' pixels into indices_; a joined gap's pixels take the
    // transparent colour.
    void mapRow(const uint8_t* row, const std::vector<Stretch>& stretches, size_t f, uint32_t y) {
        // Neighbouring pixels are mostly of one colour: the last answer is asked first.
        uint32_t last = 0;
        ColorMap::Match match{0, 0};
        bool known = false;
        for (const Stretch& s : stretches) {
            for (uint32_t x = s.start; x < s.start + s.length; ++x) {
                const uint8_t* px = row + 4 * uint64_t{x};
                if (px[3] == 0) {
                    indices_[x] = static_cast<uint8_t>(colors_.transparentIndex());
                    continue;
                }
                const uint32_t key = packRGBA(px);
                if (!known || key != last) {
                    match = colors_.find(key);
                    last = key;
                    known = true;
                }
                const ColorMap::Match m = match;
                if (m.distance != 0) {
                    if (options_.exact)
                        raise({Error::kColourNotInPalette,
                               {frameName(f), std::to_string(x), std::to_string(y), std::to_string(px[0]),
                                std::to_string(px[1]), std::to_string(px[2]), std::to_string(px[3])}});
                    ++report_.approximated;
                    report_.max_distance = std::max(report_.max_distance, m.distance);
                }
                indices_[x] = m.index;
            }
        }
    }

    // The indices of the stretches' pixels as given; a joined gap's pixels take the
    // transparent colour.
    void takeRow(const uint8_t* row, const uint8_t* given, const std::vector<Stretch>& stretches) {
        for (const Stretch& s : stretches)
            for (uint32_t x = s.start; x < s.start + s.length; ++x)
                indices_[x] = row[4 * uint64_t{x} + 3] == 0 ? static_cast<uint8_t>(colors_.transparentIndex())
                                                            : given[x];
    }

    // The runs of one stretch: zero-length runs while its gap exceeds an offset, then
    // its pixels in runs of at most 255.
    void addRuns(KivPixelSet& set, const Stretch& s, bool shadow) const {
        uint32_t gap = s.gap;
        for (; gap > kMaxRunLength; gap -= kMaxRunLength)
            set.blocks.push_back(
                KivPixelBlock{static_cast<uint8_t>(kMaxRunLength), 0, ArenaVector<uint8_t>(indices_of_runs_)});
        for (uint32_t done = 0; done < s.length;) {
            const uint32_t n = std::min(kMaxRunLength, s.length - done);
            KivPixelBlock run{static_cast<uint8_t>(done == 0 ? gap : 0), static_cast<uint8_t>(n),
                              ArenaVector<uint8_t>(indices_of_runs_)};
            if (!shadow) run.colors.assign(indices_.begin() + s.start + done, indices_.begin() + s.start + done + n);
            set.blocks.push_back(std::move(run));
            done += n;
        }
    }

    ColorMap& colors_;
    const BuildOptions& options_;
    BuildReport& report_;
    // The model's runs and indices take their memory from the animation's arena, as a
    // loaded file's do.
    ArenaAllocator<KivPixelBlock> runs_;
    ArenaAllocator<uint8_t> indices_of_runs_;
    std::vector<uint8_t> indices_;  // of the row being built
};

// What the format cannot hold, checked for every frame before any is built. Gives the
// number of pixels of all frames together.
uint64_t checkFrames(const std::vector<const SourceImage*>& images) {
    uint64_t pixels = 0;
    RowLimits limits;
    for (size_t f = 0; f < images.size(); ++f) {
        const SourceImage& image = *images[f];
        if (image.width > kMaxSide || image.height > kMaxSide)
            raise({Error::kFrameTooLarge, {frameName(f), std::to_string(image.width), std::to_string(image.height),
                                           std::to_string(kMaxSide), std::to_string(kMaxSide)}});
        for (const int64_t offset : {image.x_offset, image.y_offset})
            if (offset < INT16_MIN || offset > INT16_MAX)
                raise({Error::kOffsetOutOfRange, {frameName(f), std::to_string(offset)}});
        limits.check(f, image.height, image.shadow);
        if (image.width * image.height != 0 && !image.rgba)
            raise({Error::kNoPixels, {frameName(f)}});
        pixels += image.width * image.height;
    }
    if (Failure failure = imageBudget(imageBytes(pixels, 1))) raise(std::move(failure));
    return pixels;
}

}  // namespace

KivData buildAnimation(const std::vector<SourceImage>& frames, const SourceImage* background,
                       const std::vector<PalF::Color>& palette, const BuildOptions& options, BuildReport& report) {
    std::vector<const SourceImage*> images;
    for (const SourceImage& f : frames) images.push_back(&f);
    if (background) images.push_back(background);
    checkPaletteSize(palette.size());
    if (images.empty()) raise(Error::kNoFrameToBuild);
    const uint64_t pixels = checkFrames(images);

    ColorMap colors(palette);
    KivData data;
    // About the bytes of the file: a run's indices and, beside them, its KivPixelBlock.
    data.arena = std::make_shared<Arena>(static_cast<size_t>(std::min<uint64_t>(pixels, uint64_t{32} << 20)));
    FrameBuilder builder(colors, options, report, *data.arena);
    data.info.speed = options.speed;
    data.info.frame_count = static_cast<uint32_t>(images.size());
    data.has_background = background != nullptr;
    data.palette->colors(palette);
    data.frames.reserve(images.size());
    for (size_t f = 0; f < images.size(); ++f) data.frames.push_back(builder.build(*images[f], f));
    return data;
}

}  // namespace zaviv
