#include "tests/support/golden.hpp"

#include <png.h>

#include <cstdio>
#include <memory>

#include "frontend/png.hpp"

namespace testing_support {

std::optional<pc::RgbImage> read_png(const std::filesystem::path& file) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"), std::fclose);
    if (!in) return std::nullopt;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_stdio(&image, in.get())) return std::nullopt;
    image.format = PNG_FORMAT_RGB;
    pc::RgbImage out;
    out.width = int(image.width);
    out.height = int(image.height);
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

testing::AssertionResult matches_golden(const pc::Snapshot& screen, const std::string& name) {
    const std::filesystem::path golden = std::filesystem::path(VELLIDOR_SOURCE_DIR) / "tests" / "golden" / name;
    const pc::RgbImage actual = pc::render(screen);
    if (!std::filesystem::exists(golden)) {
        std::string error = frontend::write_png(golden.string(), actual);
        return testing::AssertionFailure()
               << "no reference " << golden << (error.empty() ? "; written from this screen, review and commit it" : "; " + error);
    }
    auto expected = read_png(golden);
    if (!expected) return testing::AssertionFailure() << "cannot read " << golden;
    size_t differing = 0;
    if (expected->width == actual.width && expected->height == actual.height)
        for (size_t i = 0; i < actual.rgb.size(); i += 3)
            differing += expected->rgb[i] != actual.rgb[i] || expected->rgb[i + 1] != actual.rgb[i + 1] ||
                         expected->rgb[i + 2] != actual.rgb[i + 2];
    else
        differing = actual.rgb.size() / 3;
    if (differing == 0) return testing::AssertionSuccess();
    const std::string review = std::filesystem::path(name).stem().string() + ".actual.png";
    frontend::write_png(review, actual);
    return testing::AssertionFailure() << differing << " pixels differ from " << golden << "; this screen is in " << review;
}

}  // namespace testing_support
