#include "platform/png_encoder.hpp"

#include <png.h>

#include <new>

namespace nuvrel_app_lib::platform {
namespace {

struct WriteState {
    std::vector<std::uint8_t>* out;
    std::string* error;
};

// libpng is C: no exception may pass through it, so running out of memory is a libpng error.
void append_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
    bool stored = true;
    try {
        state->out->insert(state->out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        stored = false;
    }
    if (!stored) png_error(png, "out of memory");
}

void flush_nothing(png_structp) {}

void on_error(png_structp png, png_const_charp message) {
    auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
    *state->error = message ? message : "unknown libpng error";
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// libpng reports an error by a long jump back to the setjmp here; this frame holds nothing that
// needs destroying or that changes after setjmp, so the jump skips and clobbers nothing.
bool write_image(png_structp png, png_infop info, WriteState* state, int width, int height,
                 png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, state, append_bytes, flush_nothing);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

PngOutcome encode_png(const RgbaImage& image) {
    PngOutcome outcome;
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
        outcome.error = "invalid image dimensions";
        return outcome;
    }
    WriteState state{&outcome.bytes, &outcome.error};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
    if (!png) {
        outcome.error = "cannot create the PNG writer";
        return outcome;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        outcome.error = "cannot create the PNG header";
        return outcome;
    }
    std::vector<png_bytep> rows(image.height);
    for (int y = 0; y < image.height; ++y) {
        rows[y] = const_cast<png_bytep>(image.pixels.data() +
                                        static_cast<std::size_t>(y) * image.width * 4);
    }
    const bool written = write_image(png, info, &state, image.width, image.height, rows.data());
    png_destroy_write_struct(&png, &info);
    if (!written) outcome.bytes.clear();
    return outcome;
}

}  // namespace nuvrel_app_lib::platform
