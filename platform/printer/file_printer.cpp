/*
 * Prints jobs to files: each page's printable area is placed on a white sheet at its offset and
 * saved as a PNG in the configured directory, named after the printer, a job number and the page
 * number. begin must run before page, which adds the files in order; end records the finished job
 * with its settings, and abort deletes the page files written so far. Each sheet goes through
 * win::AtomicFileWriter with the page resolution stored in the PNG.
 */
#include "platform/printer/printer_internal.h"
#include "platform/win/files.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace prn::detail {

namespace {

// Every byte other than an ASCII letter, digit, '-' or '_' becomes '_', so "HP Laser/1" gives
// "HP_Laser_1".
std::string safeName(const std::string& name) {
    std::string out;
    for (unsigned char c : name)
        out += (std::isalnum(c) || c == '-' || c == '_') ? char(c) : '_';
    return out;
}

class FileSink : public JobSink {
public:
    explicit FileSink(FilePrinterConfig config) : m_config(std::move(config)) {}

    bool begin(const std::string& jobName, const PrinterSettings&,
               const PageGeometry& geometry) override {
        std::error_code ec;
        std::filesystem::create_directories(m_config.directory, ec);
        if (!std::filesystem::is_directory(m_config.directory, ec))
            return false;
        m_job = FinishedJob{};
        m_job.printer = m_config.name;
        m_job.jobName = jobName;
        m_job.dpiX = geometry.dpiX;
        m_job.dpiY = geometry.dpiY;
        // The first job number whose first page file is free, so nothing is overwritten.
        const std::string base = m_config.directory + "/" + safeName(m_config.name) + "-job";
        // Only the page 1 file is tested: with job1 and job2 present, the loop stops at 3.
        for (m_jobNumber = 1;; ++m_jobNumber)
            if (!std::filesystem::exists(base + std::to_string(m_jobNumber) + "-page1.png", ec))
                break;
        m_base = base + std::to_string(m_jobNumber) + "-page";
        return true;
    }

    bool page(const win::GdiSurface& area, const PageGeometry& geometry) override {
        auto sheet = composeSheet(area, geometry);
        // The page number follows the count of files already written, so the first page is
        // "...-page1.png".
        std::string path = m_base + std::to_string(m_job.pageFiles.size() + 1) + ".png";
        // A failed page adds no entry to pageFiles, so abort removes only files that were written.
        if (!sheet || !writeSheetPng(*sheet, geometry.dpiX, geometry.dpiY, path))
            return false;
        m_job.pageFiles.push_back(path);
        return true;
    }

    // No file is written here; the pages are already on disk and the job is only recorded.
    bool end(const PrinterSettings& settings, const PaperInfo&, const PageGeometry&) override {
        m_job.settings = settings;
        recordFinishedJob(m_job);
        return true;
    }

    void abort() override {
        std::error_code ec;
        for (const auto& f : m_job.pageFiles)
            std::filesystem::remove(f, ec);
        m_job.pageFiles.clear();
    }

private:
    FilePrinterConfig m_config;
    FinishedJob m_job;
    int m_jobNumber = 1;
    std::string m_base;
};

} // namespace

std::unique_ptr<JobSink> makeFileSink(const FilePrinterConfig& config) {
    return std::make_unique<FileSink>(config);
}

bool writeSheetPng(const win::GdiSurface& sheet, double dpiX, double dpiY,
                   const std::string& path) {
    if (sheet.bpp() != 32)
        return false;
    win::AtomicFileWriter output(path);
    FILE* f = output.openStream();
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Set after setjmp and read after a longjmp, so kept in memory.
    volatile bool ok = false;
    // One byte each for R, G and B per pixel; source rows are 4 bytes per pixel in B, G, R, x
    // order and are reordered below.
    std::vector<uint8_t> row(size_t(sheet.width()) * 3);
    if (png && info && !setjmp(png_jmpbuf(png))) {
        png_init_io(png, f);
        png_set_IHDR(png, info, uint32_t(sheet.width()), uint32_t(sheet.height()), 8,
                     PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        // pHYs takes pixels per metre: 300 dpi / 0.0254 = 11811.02, rounded to 11811.
        png_set_pHYs(png, info, uint32_t(dpiX / 0.0254 + 0.5), uint32_t(dpiY / 0.0254 + 0.5),
                     PNG_RESOLUTION_METER);
        png_set_compression_level(png, 3);
        png_write_info(png, info);
        for (int32_t y = 0; y < sheet.height(); ++y) {
            const uint8_t* src = sheet.row(y);
            uint8_t* dst = row.data();
            for (int32_t x = 0; x < sheet.width(); ++x, src += 4, dst += 3) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, info);
        ok = true;
    }
    // Reached both after success and after a longjmp; a null pointer is passed for whichever
    // struct was never created.
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    return output.finishStream(f, ok);
}

std::shared_ptr<win::GdiSurface> composeSheet(const win::GdiSurface& area, const PageGeometry& g) {
    auto sheet =
        win::GdiSurface::create(g.sheetWidth, g.sheetHeight, 32, false, {}, g.dpiX, g.dpiY);
    if (!sheet)
        return nullptr;
    // Every byte set to 0xFF makes the whole sheet start white.
    std::memset(sheet->bits(), 0xFF, sheet->byteSize());
    // Width is clipped at the sheet's right edge: an area 1000 wide on a sheet 1100 wide at offset
    // 200 gives w = 900. Rows past the bottom edge are dropped by the loop condition, and a w of
    // zero or less copies nothing.
    const int32_t w = std::min(area.width(), g.sheetWidth - g.offsetX);
    for (int32_t y = 0; y < area.height() && y + g.offsetY < g.sheetHeight; ++y)
        if (w > 0)
            std::memcpy(sheet->row(y + g.offsetY) + size_t(g.offsetX) * 4, area.row(y),
                        size_t(w) * 4);
    return sheet;
}

} // namespace prn::detail
