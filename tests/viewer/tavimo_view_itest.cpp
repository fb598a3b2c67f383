// End-to-end: the tavimo-view program on scripts, without a display.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/viewer_fixtures.h"
#include "tests/support/viewer_run.h"

namespace fs = std::filesystem;
using viewer_test::runTavimoView;

namespace {

class TavimoView : public ::testing::Test {
protected:
    // Each test gets a folder named from the process number and the test name, so parallel
    // processes and tests never share files. The folder holds a tmp subfolder and a 400 x 300
    // quadrant picture a.bmp.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() /
              ("tavimo_view_" + std::to_string(::getpid()) + "_" + info->name());
        fs::create_directories(dir / "tmp");
        // An assertion in SetUp ends the test before its body runs, so a missing program fails
        // here once, with a plain cause.
        ASSERT_TRUE(fs::exists(viewer_test::tavimoViewPath()));
        ASSERT_TRUE(viewer_test::writeBmp((dir / "a.bmp").string(), 400, 300, [](int x, int y) {
            return viewer_test::quadrants(x, y, 400, 300);
        }));
    }
    // Removes the folder with everything the program wrote into it.
    void TearDown() override { fs::remove_all(dir); }
    // Headless whatever the environment has, with a private temp folder.
    viewer_test::RunResult run(const std::string& script, std::vector<std::string> args = {}) {
        // The two size arguments go first, so a test's own arguments follow them. 204 x 204 less
        // the 2-pixel border on each side leaves a 200 x 200 client area, which is what the zoom
        // values below are computed from.
        args.insert(args.begin(), {"--size", "204x204"});
        // An empty DISPLAY keeps the program headless even when the test runs under a desktop. The
        // tmp variable sends any file the program writes for itself into this test's own folder.
        return runTavimoView(dir.string(), args, script,
                             {"DISPLAY=", "tmp=" + (dir / "tmp").string()});
    }
    fs::path dir;
};

TEST_F(TavimoView, SuccessfulLoadPrintsStatusEventsAndValues) {
    // A setter or command prints its status and a property prints its value, one line each. An
    // !events line prints the events raised since the last !events. Before any image,
    // SetZoomFitControl prints 0 and raises nothing.
    auto r = run(R"(# a comment line
SetZoomFitControl   # trailing comments too
!events
DisplayFromFile "a.bmp"
!events
ZOOM
GetVersion
GetImageFormat
ScrollBars
GetWidthMM
PageCount
GetDisplayedArea
)");
    ASSERT_EQ(r.code, 0) << r.err;
    // Fitting 400 x 300 into 200 x 200 gives min(200/400, 200/300) = 0.5. The width in millimetres
    // matches 400 pixels at 96 per inch: 400 / 96 * 25.4 = 105.83. The displayed area is the whole
    // image because the image is fitted.
    EXPECT_EQ(r.out, "0\n"
                     "0\n"
                     "BeforeZoomChange\nPictureChange\nDisplay\nPaintControl\nPictureChanged\n"
                     "PageChange\nZoomChange\n"
                     "0.5\n"
                     "5.9901307\n"
                     "\"BMP\"\n"
                     "True\n"
                     "105.833336\n"
                     "1\n"
                     "nLeft=0\nnTop=0\nnWidth=400\nnHeight=300\n");
}

TEST_F(TavimoView, CharactersAndDoubleClicksFromTheScript) {
    // !char sends each character after it, space included. !dblclick takes a button, a shift state
    // and a point in the host's coordinates.
    auto r = run(R"(DisplayFromFile "a.bmp"
!events
!char a1 +
!dblclick 1 0 40 30
!dblclick 2 1 50 60
!events
)");
    ASSERT_EQ(r.code, 0) << r.err;
    // Mouse positions are the control's, inside its 2-pixel border.
    const std::string events = r.out.substr(r.out.find("KeyPressControl"));
    // The point 40, 30 arrives as 38, 28, which is the host point less the 2-pixel border.
    EXPECT_EQ(events, "KeyPressControl(97)\nKeyPressControl(49)\nKeyPressControl(32)\n"
                      "KeyPressControl(43)\n"
                      "MouseDownControl(1, 0, 38, 28)\nMouseUpControl(1, 0, 38, 28)\n"
                      "ClickControl\nDblClickControl\nMouseUpControl(1, 0, 38, 28)\n"
                      "MouseDownControl(2, 1, 48, 58)\nMouseUpControl(2, 1, 48, 58)\n"
                      "ClickControl\nDblClickControl\nMouseUpControl(2, 1, 48, 58)\n");
    // A missing character, a button number of 3, and a point with one coordinate short are each
    // script errors, and each gives exit code 2.
    for (const char* bad : {"!char\n", "!dblclick 3 0 1 1\n", "!dblclick 1 0 1\n"}) {
        auto e = run(bad);
        EXPECT_EQ(e.code, 2) << bad;
    }
}

TEST_F(TavimoView, FailedLoadRaisesNoEvents) {
    // Status 10 comes back from the load and again from GetStat. The !events line prints nothing,
    // and there is no native image, so it prints 0.
    auto r = run("DisplayFromFile \"missing.png\"\n!events\nGetStat\nGetNativeImage\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "10\n10\n0\n");
}

TEST_F(TavimoView, ZoomAndScrollMembers) {
    // Without a fit, the image starts larger than the view, so a horizontal scroll range exists.
    // Moving the scroll bars prints no status, only scroll and paint events.
    auto r = run(R"(DisplayFromFile "a.bmp"
!events
GetHScrollBarMaxPosition
SetHVScrollBarPosition 0, 0
!events
GetImageLeft
SetZoom 50
!events
HScrollVisible
ZoomArea 0, 0, 0, 10
ZoomMode = 1
ZOOM
!events
)");
    ASSERT_EQ(r.code, 0) << r.err;
    // SetZoom 50 brings the image to 200 x 150, which fits the 200 x 200 area, so the horizontal
    // bar is hidden. ZoomArea with a zero-width rectangle gives status 2. Setting ZoomMode to 1
    // prints nothing but changes the zoom, so ZOOM then reads 1.
    EXPECT_EQ(r.out, "0\n"
                     "BeforeZoomChange\nPictureChange\nDisplay\nPaintControl\nPictureChanged\n"
                     "PageChange\nZoomChange\n"
                     "217\n"
                     "ScrollControl\nScrollControl\nDisplay\nPaintControl\nScrollControl\n"
                     "0\n"
                     "0\n"
                     "BeforeZoomChange\nDisplay\nPaintControl\nZoomChange\n"
                     "False\n"
                     "2\n"
                     "1\n"
                     "BeforeZoomChange\nDisplay\nPaintControl\nZoomChange\n");
}

TEST_F(TavimoView, QualityPassComesAfterASecondOnTheVirtualClock) {
    // !advance moves the program's virtual clock by the given milliseconds, so the timing is exact
    // and no real time passes.
    auto r = run(R"(ViewerQualityAuto = True
DisplayFromFile "a.bmp"
SetZoom 50
ViewerQuality
!events
!advance 999
!events
!advance 1
!events
ViewerQuality
GetInterpolationMode
!advance 3000
!events
)");
    ASSERT_EQ(r.code, 0) << r.err;
    // 999 ms raise nothing. The next millisecond raises one repaint and changes ViewerQuality from
    // 0 to 4 and the interpolation mode to 7. A further 3000 ms raise nothing, so the pass runs
    // once.
    EXPECT_EQ(r.out, "0\n0\n0\n"
                     "BeforeZoomChange\nPictureChange\nDisplay\nPaintControl\nPictureChanged\n"
                     "PageChange\nZoomChange\nBeforeZoomChange\nDisplay\nPaintControl\nZoomChange\n"
                     "Display\nPaintControl\n"
                     "4\n"
                     "7\n");
}

TEST_F(TavimoView, ScriptErrorsGiveTheLineAndANonZeroExit) {
    struct Row {
        const char* script;
        const char* error;
    } rows[] = {
        {"GetStat\nNoSuchMember\n", "line 2: unknown member: NoSuchMember"},
        {"\n\nZoomArea 1, 2\n", "line 3: ZoomArea: missing argument"},
        {"SetZoom \"abc\n", "line 1: SetZoom: unterminated string"},
        {"!resize 10\n", "line 1: usage: !resize W H"},
        {"!fly\n", "line 1: unknown host command: !fly"},
        {"ZOOM 3\n", "line 1: ZOOM: a property takes no arguments; use '=' to set it"},
        {"ZoomStep = 5 6\n", "line 1: ZoomStep: one value expected after '='"},
        {"SetZoom 1, 2, 3, 4\n", "line 1: SetZoom: too many arguments"},
    };
    for (const Row& row : rows) {
        auto r = run(row.script);
        EXPECT_EQ(r.code, 2) << row.script;
        EXPECT_EQ(r.err, std::string(row.error) + "\n") << row.script;
    }
}

TEST_F(TavimoView, SavedBagLoadsIntoANewControl) {
    // !save writes the control's properties to a file and !load reads them back. The ZoomStep = 5
    // set in between is replaced by the loaded 25.
    auto r = run(R"(ZoomStep = 25
BackColor = 255
!save bag.txt
ZoomStep = 5
!load bag.txt
ZoomStep
BackColor
)");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "25\n255\n");
}

// A bag of many keys loads whole: a later line of a key, in any case, replaces the earlier.
TEST_F(TavimoView, ABagOfManyKeysLoadsWithTheLastValueOfEachKey) {
    {
        std::ofstream bag(dir / "many.txt");
        bag << "ZoomStep = Long 5\n";
        // 50000 filler keys between the two ZoomStep lines make the bag large. The result still
        // has to come from the last line of each key.
        for (int i = 0; i < 50000; ++i)
            bag << "Filler" << i << " = Long " << i << "\n";
        bag << "zoomSTEP = Long 25\nBackColor = Long 255\n";
    }
    // The differently cased zoomSTEP line replaces the first ZoomStep, so key matching ignores
    // case.
    auto r = run("!load many.txt\nZoomStep\nBackColor\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "25\n255\n");
}

TEST_F(TavimoView, SnapshotModeWritesThePictureOrReportsTheStatus) {
    // --snapshot with a file shows that file and writes the whole control, border included, as a
    // PNG of the given size.
    auto r = runTavimoView(dir.string(), {"--snapshot", "shot.png", "--size", "100x80", "a.bmp"},
                           {}, {"DISPLAY="});
    ASSERT_EQ(r.code, 0) << r.err;
    viewer_test::Png png;
    ASSERT_TRUE(viewer_test::readPng((dir / "shot.png").string(), png));
    EXPECT_EQ(png.width, 100);
    EXPECT_EQ(png.height, 80);
    // Fitted: 96 x 72 inside the 2-pixel border, top-left quadrant red.
    EXPECT_EQ(png.argb[size_t(20) * 100 + 20], 0xFFFF0000u);
    r = runTavimoView(dir.string(), {"--snapshot", "x.png", "nothing.bmp"}, {}, {"DISPLAY="});
    EXPECT_NE(r.code, 0);
    EXPECT_EQ(r.err, "tavimo-view: cannot display nothing.bmp: file not found (status 10)\n");
    // The script mode says the same of its FILE and goes on with the script.
    r = run("GetStat\n", {"missing.jpg"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "tavimo-view: cannot display missing.jpg: file not found (status 10)\n");
    EXPECT_EQ(r.out, "10\n");
    // The built-in sample has three pages.
    r = run("DisplayFromFile \"sample.tif\"\nPageCount\n", {});
    // Before --write-sample creates it, sample.tif does not exist, so the load fails with 10 and
    // the page count is 0.
    EXPECT_EQ(r.out, "10\n0\n");
    ASSERT_EQ(runTavimoView(dir.string(), {"--write-sample", "sample.tif"}).code, 0);
    r = run("DisplayFromFile \"sample.tif\"\nPageCount\nImageWidth\n");
    EXPECT_EQ(r.out, "0\n3\n960\n");
}

// Without a display and without a mode, the program writes the view where it says and
// tells what it showed.
TEST_F(TavimoView, WithoutADisplayTheViewGoesToAPictureAndIsDescribed) {
    const std::string tmp = (dir / "tmp").string();
    struct Row {
        std::vector<std::string> args;
        std::string described;
    } rows[] = {
        {{"a.bmp"}, "a.bmp: 400 x 300 pixels, BMP, 1 page\n"},
        {{}, "the sample: 960 x 640 pixels, TIFF, 3 pages\n"},
    };
    for (const Row& row : rows) {
        // With no --snapshot and no script, the program writes the view to a picture of its own
        // naming in tmp. Its output is a description line and then the path.
        std::vector<std::string> args = {"--size", "100x80"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        auto r = runTavimoView(dir.string(), args, {}, {"DISPLAY=", "tmp=" + tmp});
        ASSERT_EQ(r.code, 0) << r.err;
        // rfind(s, 0) == 0 checks that the output starts with the expected description.
        ASSERT_EQ(r.out.rfind(row.described, 0), 0u) << r.out;
        const std::string said = r.out.substr(row.described.size());
        const std::string where = "tavimo-view: no display; the view (100x80) is in ";
        ASSERT_EQ(said.rfind(where, 0), 0u) << said;
        ASSERT_EQ(said.back(), '\n');
        // The path is what follows the fixed text, without the final newline.
        const std::string path = said.substr(where.size(), said.size() - where.size() - 1);
        EXPECT_EQ(fs::path(path).parent_path(), fs::path(tmp));
        viewer_test::Png png;
        ASSERT_TRUE(viewer_test::readPng(path, png)) << path;
        EXPECT_EQ(png.width, 100);
        EXPECT_EQ(png.height, 80);
        // The picture must be readable and writable by its owner only.
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        fs::remove(path);
    }
    auto r = runTavimoView(dir.string(), {"nothing.bmp"}, {}, {"DISPLAY=", "tmp=" + tmp});
    // A file that cannot be shown gives exit code 1, and no picture is left behind in tmp.
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "tavimo-view: cannot display nothing.bmp: file not found (status 10)\n");
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

TEST_F(TavimoView, TheSampleIsNeverWrittenThroughALinkNorIntoAFifo) {
    // The shell's process number is the program's after exec, so the link lands at the very
    // name the sample would take.
    const std::string victim = (dir / "victim").string();
    std::ofstream(victim) << "victim";
    for (const char* target : {"victim", "planted"}) {
        SCOPED_TRACE(target);
        // The shell makes the link at tmp/tavimo-sample-<its pid>.tif and then execs the program,
        // which keeps that pid. One round links to an existing file and the other to a name that
        // does not exist yet.
        const std::string cmd = "cd '" + dir.string() + "' && env DISPLAY= tmp='" +
                                (dir / "tmp").string() + "' sh -c 'ln -s ../" + target +
                                " tmp/tavimo-sample-$$.tif && exec \"$0\" --size 204x204 "
                                "--snapshot shot.png' '" +
                                viewer_test::tavimoViewPath() + "' >/dev/null 2>&1";
        const int status = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        // In both rounds the program must stop with 1. The linked file must keep its content, the
        // dangling target must not be created, and no snapshot may be written.
        EXPECT_EQ(WEXITSTATUS(status), 1) << "fails cleanly";
        std::ifstream in(victim);
        std::string content((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(content, "victim");
        EXPECT_FALSE(fs::exists(dir / "planted"));
        EXPECT_FALSE(fs::exists(dir / "shot.png"));
        // tmp is emptied between rounds so the second link starts on a clean folder.
        fs::remove_all(dir / "tmp");
        fs::create_directories(dir / "tmp");
    }

    ASSERT_EQ(::mkfifo((dir / "fifo.tif").c_str(), 0600), 0);
    // A reader keeps a write that wrongly opens the FIFO from blocking the test.
    const int reader = ::open((dir / "fifo.tif").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // --write-sample onto an existing FIFO must exit with 1.
    EXPECT_EQ(runTavimoView(dir.string(), {"--write-sample", "fifo.tif"}).code, 1);
    char byte = 0;
    // With no writer, read returns 0 (end of file) or -1 (would block). Either way nothing was
    // written, and the path must still be a FIFO.
    EXPECT_LE(::read(reader, &byte, 1), 0) << "nothing was written into the FIFO";
    ::close(reader);
    EXPECT_TRUE(fs::is_fifo(dir / "fifo.tif"));
}

TEST_F(TavimoView, PagingAndTurningTheSample) {
    ASSERT_EQ(runTavimoView(dir.string(), {"--write-sample", "sample.tif"}).code, 0);
    // DisplayNextFrame moves from page 1 to page 2. Rotate90 turns the shown 960 x 640 page to 640
    // x 960 and raises Rotation(1).
    auto r = run(R"(DisplayFromFile "sample.tif"
!events
DisplayNextFrame
CurrentPage
Rotate90
!events
ImageWidth
ImageHeight
DisplayLastFrame
DisplayNextFrame
!events
CurrentPage
ImageWidth
GetImageFormat
)");
    ASSERT_EQ(r.code, 0) << r.err;
    // At the last page, DisplayNextFrame still answers 0 but raises no events. Page 3 reads 960
    // wide, so the turn applies only to the page that was shown.
    EXPECT_EQ(r.out, "0\n"
                     "BeforeZoomChange\nPictureChange\nDisplay\nPaintControl\nPictureChanged\n"
                     "PageChange\nZoomChange\n"
                     "0\n"
                     "2\n"
                     "0\n"
                     "Display\nPaintControl\nPageChange\n"
                     "Display\nPaintControl\nRotation(1)\n"
                     "640\n"
                     "960\n"
                     "0\n"
                     "0\n"
                     "Display\nPaintControl\nPageChange\n"
                     "3\n"
                     "960\n"
                     "\"TIFF\"\n");
}

// The program loads the build's library, which finds the codec plug-in beside itself: a TGA
// shows with no plug-in path in the environment.
TEST_F(TavimoView, ATgaShowsThroughThePluginBesideTheLibrary) {
    // The plug-in is looked for three folders above the program, under plugins. Without it the
    // test is skipped, not failed.
    const fs::path plugin =
        fs::path(viewer_test::tavimoViewPath()).parent_path().parent_path().parent_path() /
        "plugins" / "libkelvra.so";
    if (!fs::exists(plugin))
        GTEST_SKIP() << "the codec plug-in is not built";
    // 4 x 2 pixels, uncompressed true colour: an 18-byte header, then B, G, R (red).
    std::string tga("\0\0\2\0\0\0\0\0\0\0\0\0\4\0\2\0\30\0", 18);
    for (int i = 0; i < 8; ++i)
        tga.append("\0\0\377", 3);
    std::ofstream(dir / "in.tga", std::ios::binary) << tga;
    // "-u TAVIMO_PLUGIN_PATH" removes that variable from the program's environment, so the plug-in
    // can only be found beside the library.
    auto r = runTavimoView(dir.string(), {"--size", "64x48"},
                           "DisplayFromFile \"in.tga\"\nGetImageFormat\nImageWidth\n",
                           {"-u", "TAVIMO_PLUGIN_PATH", "DISPLAY="});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "0\n\"TARGA\"\n4\n");
}

} // namespace
