// SPDX-License-Identifier: GPL-2.0-or-later
// The format registry, the dialog filter and the loader's choice of decoder.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "import/Decoders.h"
#include "import/Errors.h"
#include "import/Graphic.h"

namespace velorin {
namespace {

namespace fs = std::filesystem;

// A unique temporary folder for one test, removed with everything in it when the object goes out
// of scope.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "velorin-registry-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer in place and creates the folder.
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    // Joins a name under the folder, as in dir / "x.jpg".
    fs::path operator/(const std::string& name) const { return fs::path(path_) / name; }

private:
    std::string path_;
};

// Creates or truncates the file and writes the bytes unchanged.
void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reads the whole file; a file that cannot be opened gives an empty vector.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A small grey JPEG made with libjpeg.
std::vector<uint8_t> TinyJpeg() {
    // Builds a 16 x 8 greyscale JPEG in memory, every sample 128, with the size the loader tests
    // later check.
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest allocates the output buffer and updates out and size as compression runs.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = 16;
    c.image_height = 8;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(16, 128);
    // Feeds the same row until next_scanline reaches the height, eight times in all.
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    // Copies the bytes before destroying the compressor and freeing libjpeg's buffer.
    std::vector<uint8_t> bytes(out, out + size);
    jpeg_destroy_compress(&c);
    std::free(out);
    return bytes;
}

// An 8-bit truecolour suite file used as a known good picture.
const std::string kPng = std::string(VELORIN_TEST_DATA) + "/pngsuite/basn2c08.png";

// The program's fifteen formats as they always were, then WebP, AVIF and
// HEIF in the order they were added.
TEST(Registry, DialogFilterIsExact) {
    // Description and pattern alternate, separated by "|", starting with an "All" pair; the
    // fifteen classic formats appear in reverse of their registration order, then WebP, AVIF and
    // HEIF.
    EXPECT_EQ(BuildPictureFilter(),
              "All (*.gif;*.png;*.jpeg;*.jpg;*.afi;*.vst;*.tga;*.pcc;*.pcx;*.tiff;*.tif;*.bmp;*.ico;*.emf;*.wmf;"
              "*.webp;*.avif;*.heic;*.heif)|"
              "*.gif;*.png;*.jpeg;*.jpg;*.afi;*.vst;*.tga;*.pcc;*.pcx;*.tiff;*.tif;*.bmp;*.ico;*.emf;*.wmf;"
              "*.webp;*.avif;*.heic;*.heif|"
              "Graphics Interchange Format (*.gif)|*.gif|Portable Network Graphic (*.png)|*.png|JPEG (*.jpeg)|*.jpeg|"
              "JPEG (*.jpg)|*.jpg|Truevision Targa (*.afi)|*.afi|Truevision Vista (*.vst)|*.vst|"
              "Truevision Targa (*.tga)|*.tga|ZSoft PC Paintbrush (*.pcc)|*.pcc|ZSoft PC Paintbrush (*.pcx)|*.pcx|"
              "TIFF file (*.tiff)|*.tiff|TIFF file (*.tif)|*.tif|Bitmaps (*.bmp)|*.bmp|Icons (*.ico)|*.ico|"
              "Enhanced Metafiles (*.emf)|*.emf|Metafiles (*.wmf)|*.wmf|"
              "WebP (*.webp)|*.webp|AVIF (*.avif)|*.avif|HEIC (*.heic)|*.heic|HEIF (*.heif)|*.heif");
}

TEST(Registry, HoldsTheFormatsInRegistrationOrder) {
    struct Row {
        const char* ext;
        const char* description;
        const TGraphicClass& cls;
    };
    // The first fifteen entries in registry order, the reverse of their order in the filter.
    const Row expected[] = {
        {"wmf", "Metafiles", MetafileClass()},
        {"emf", "Enhanced Metafiles", MetafileClass()},
        {"ico", "Icons", IconClass()},
        {"bmp", "Bitmaps", BitmapClass()},
        {"tif", "TIFF file", TiffGraphicClass()},
        {"tiff", "TIFF file", TiffGraphicClass()},
        {"pcx", "ZSoft PC Paintbrush", PcxGraphicClass()},
        {"pcc", "ZSoft PC Paintbrush", PcxGraphicClass()},
        {"tga", "Truevision Targa", TgaGraphicClass()},
        {"vst", "Truevision Vista", TgaGraphicClass()},
        {"afi", "Truevision Targa", TgaGraphicClass()},
        {"jpg", "JPEG", JpegGraphicClass()},
        {"jpeg", "JPEG", JpegGraphicClass()},
        {"png", "Portable Network Graphic", PngGraphicClass()},
        {"gif", "Graphics Interchange Format", GIFImageClass()},
    };
    const TFileFormatsList& list = FileFormats();
    ASSERT_GE(list.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].ext);
        EXPECT_EQ(list[i].Extension, expected[i].ext);
        EXPECT_EQ(list[i].Description, expected[i].description);
        EXPECT_EQ(list[i].GraphicClass, &expected[i].cls);
        // The classic formats carry their description as text, with no resource number.
        EXPECT_EQ(list[i].DescriptionResource, 0);
        EXPECT_TRUE(list[i].GraphicClass->InheritsFrom(TGraphic::Class));
    }
    // Then the formats added since, in any letter case.
    const Row added[] = {
        {"webp", "WebP", WebpGraphicClass()},
        {"avif", "AVIF", AvifGraphicClass()},
        {"heic", "HEIC", HeifGraphicClass()},
        {"heif", "HEIF", HeifGraphicClass()},
    };
    // Exactly fifteen plus four entries: nothing else is registered.
    ASSERT_EQ(list.size(), std::size(expected) + std::size(added));
    for (size_t i = 0; i < std::size(added); ++i) {
        SCOPED_TRACE(added[i].ext);
        const TFileFormat& f = list[std::size(expected) + i];
        EXPECT_EQ(f.Extension, added[i].ext);
        EXPECT_EQ(f.Description, added[i].description);
        EXPECT_EQ(f.GraphicClass, &added[i].cls);
        EXPECT_TRUE(f.ListedLast);
        std::string upper = added[i].ext;
        // Upper-cases by letter arithmetic, which fits these all-lowercase extensions.
        for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
        EXPECT_EQ(FindPictureDecoder(upper), &added[i].cls);
    }
    EXPECT_TRUE(JpegGraphicClass().InheritsFrom(TDibGraphic::Class));
    EXPECT_TRUE(PngGraphicClass().InheritsFrom(TDibGraphic::Class));
    EXPECT_TRUE(TiffGraphicClass().InheritsFrom(TDibGraphic::Class));
}

// The extension is the text after the last dot, with its case kept, unless a '/', '\\' or ':'
// follows that dot; a trailing dot or no dot gives "", so "pictures.old/photo" gives "" and ".png"
// gives "png".
TEST(Registry, ExtensionRule) {
    const struct {
        const char* path;
        const char* ext;
    } cases[] = {
        {"PHOTO.JPG", "JPG"},
        {"photo.Jpg", "Jpg"},
        {"archive.tar.gif", "gif"},
        {"/home/me/pictures.old/photo", ""},
        {"C:\\pictures.old\\photo", ""},
        {"C:\\pictures\\photo.png", "png"},
        {"pictures.old/photo.png", "png"},
        {"c:photo", ""},
        {"name.jp:g", ""},
        {"photo", ""},
        {"photo.", ""},
        {".png", "png"},
    };
    for (const auto& c : cases) EXPECT_EQ(PictureFileExtension(c.path), c.ext) << c.path;
}

TEST(Registry, LookupIgnoresCaseAndKnowsOnlyRegisteredExtensions) {
    EXPECT_EQ(FindPictureDecoder("JPG"), &JpegGraphicClass());
    EXPECT_EQ(FindPictureDecoder("Jpg"), &JpegGraphicClass());
    EXPECT_EQ(FindPictureDecoder("jpeg"), &JpegGraphicClass());
    EXPECT_EQ(FindPictureDecoder("TIFF"), &TiffGraphicClass());
    EXPECT_EQ(FindPictureDecoder(PictureFileExtension("archive.tar.gif")), &GIFImageClass());
    // "jpe" is not registered, and ".png" with its dot matches nothing, because lookup takes the
    // extension without the dot.
    EXPECT_EQ(FindPictureDecoder("jpe"), nullptr);
    EXPECT_EQ(FindPictureDecoder(""), nullptr);
    EXPECT_EQ(FindPictureDecoder(".png"), nullptr);
}

// Classes outside the TGraphic family, so the dialog filter stays untouched.
const TGraphicClass kTestBase{"TTestBase", nullptr, nullptr};
const TGraphicClass kFirst{"TFirst", &kTestBase, nullptr};
const TGraphicClass kSecond{"TSecond", &kTestBase, nullptr};
const TGraphicClass kOther{"TOther", nullptr, nullptr};

// Formats of a test's own go into a list of its own: the program's registry
// is never changed.
TEST(Registry, LaterRegistrationWinsAndFilterFollowsTheBaseClass) {
    // Changes go into a copy; the program's own list is compared at the end.
    const size_t programFormats = FileFormats().size();
    TFileFormatsList list = FileFormats();
    // The extension is stored lower-cased; list.back() later shows "ZQ2" as "zq2".
    AddPictureFormat(list, "ZQ1", "First", kFirst);
    EXPECT_EQ(FindPictureDecoder("zq1", list), &kFirst);
    // A single entry makes the filter a lone pair.
    EXPECT_EQ(BuildPictureFilter(kTestBase, list), "First (*.zq1)|*.zq1");  // one entry: no "All" pair

    // A format listed last comes after the others, whenever it was registered.
    AddPictureFormatListedLast(list, "ZQ3", "Third", kFirst);
    // Registering zq1 again keeps both entries: lookup returns the later one, and the filter lists
    // it first.
    AddPictureFormat(list, "zq1", "Second", kSecond);
    // An entry with an empty extension is left out of the filter.
    AddPictureFormat(list, "", "Nameless", kSecond);
    // kOther does not derive from kTestBase, so it is last in the list yet absent from the filters
    // below.
    AddPictureFormat(list, "ZQ2", "Other", kOther);
    EXPECT_EQ(FindPictureDecoder("ZQ1", list), &kSecond);
    EXPECT_EQ(FindPictureDecoder("zq3", list), &kFirst);
    EXPECT_EQ(list.back().Extension, "zq2");
    // Later registrations come first (Second before First), then the listed-last Third; "All"
    // repeats zq1 once per entry.
    EXPECT_EQ(BuildPictureFilter(kTestBase, list),
              "All (*.zq1;*.zq1;*.zq3)|*.zq1;*.zq1;*.zq3|Second (*.zq1)|*.zq1|First (*.zq1)|*.zq1|Third (*.zq3)|*.zq3");
    // Only classes deriving from the given class are listed, here just Second.
    EXPECT_EQ(BuildPictureFilter(kSecond, list), "Second (*.zq1)|*.zq1");
    EXPECT_EQ(BuildPictureFilter(kFirst, list).find("Other"), std::string::npos);

    // The program's registry is still the same size and does not know zq1.
    EXPECT_EQ(FileFormats().size(), programFormats);
    EXPECT_EQ(FindPictureDecoder("zq1"), nullptr);
}

// One expected failure: a file name and the exact message it must raise.
struct LoadFailure {
    std::string name;     // file name under the temporary folder
    std::string message;  // with {dir} for the folder
};

TEST(Loader, FailuresCarryTheExactMessage) {
    TempDir dir;
    const std::vector<uint8_t> jpeg = TinyJpeg();
    // A folder named folder.jpg has a known extension but cannot be opened as a file.
    fs::create_directory(dir / "pics.old");
    fs::create_directory(dir / "folder.jpg");
    // An unregistered extension is quoted with its case kept.
    WriteFile(dir / "x.jpe", jpeg);
    WriteFile(dir / "X.JPE", jpeg);
    // Files without an extension are reported as "(.)".
    WriteFile(dir / "pics.old/photo", jpeg);
    WriteFile(dir / "photo.", jpeg);
    // Joining "" leaves a trailing separator, so d + name matches the path the loader reports.
    const std::string d = (dir / "").string();
    const LoadFailure cases[] = {
        {"x.jpe", "Unknown picture file extension (.jpe)"},
        {"X.JPE", "Unknown picture file extension (.JPE)"},
        {"pics.old/photo", "Unknown picture file extension (.)"},
        {"photo.", "Unknown picture file extension (.)"},
        {"missing.png", "Cannot open file " + d + "missing.png"},
        {"folder.jpg", "Cannot open file " + d + "folder.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPicture holder;
        try {
            LoadPictureFile(holder, (dir / c.name).string());
            ADD_FAILURE() << "loaded";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
            // Unknown extensions raise EInvalidGraphic, open failures EStreamError.
            if (c.message.starts_with("Unknown")) {
                EXPECT_NE(dynamic_cast<const EInvalidGraphic*>(&e), nullptr);
            } else {
                EXPECT_NE(dynamic_cast<const EStreamError*>(&e), nullptr);
            }
        }
        // A failed load leaves the fresh holder empty.
        EXPECT_EQ(holder.Graphic(), nullptr);
    }
}

// A decoder that runs out of memory part way.
class TStarved final : public TGraphic {
public:
    static const TGraphicClass Class;
    const TGraphicClass& ClassType() const override { return Class; }
    int32_t Width() const override { return 1; }
    int32_t Height() const override { return 1; }
    void Read(TStream&, const TImportHooks&) override { throw std::bad_alloc(); }
};
// Parent TGraphic::Class and a factory that creates a fresh TStarved for each load.
const TGraphicClass TStarved::Class{"TStarved", &TGraphic::Class,
                                    [] { return std::unique_ptr<TGraphic>(new TStarved); }};

// Whichever decoder runs out of memory, the caller gets the loader's message.
TEST(Loader, OutOfMemoryInADecoderIsTheLoadersMessage) {
    TFileFormatsList formats = FileFormats();
    // Registered in a copy that is handed to the loader below, so the program's registry is
    // untouched.
    AddPictureFormat(formats, "ZQOOM", "Starved", TStarved::Class);
    TempDir dir;
    WriteFile(dir / "x.zqoom", {1, 2, 3});
    TPicture holder;
    try {
        LoadPictureFile(holder, (dir / "x.zqoom").string(), {}, {}, formats);
        ADD_FAILURE() << "loaded";
    } catch (const EOutOfMemory& e) {
        EXPECT_EQ(e.Message(), "Out of memory");
    }
    EXPECT_EQ(holder.Graphic(), nullptr);
}

TEST(Loader, AnyCaseOfJpgGoesToTheJpegDecoder) {
    TempDir dir;
    const std::vector<uint8_t> jpeg = TinyJpeg();
    // Upper, mixed and lower case, and the four-letter .JPEG, all reach the JPEG decoder.
    for (const char* name : {"PHOTO.JPG", "photo.Jpg", "photo.jpg", "photo.JPEG"}) {
        SCOPED_TRACE(name);
        WriteFile(dir / name, jpeg);
        TPicture holder;
        holder.LoadFromFile((dir / name).string());
        ASSERT_NE(holder.Graphic(), nullptr);
        EXPECT_EQ(&holder.Graphic()->ClassType(), &JpegGraphicClass());
        EXPECT_EQ(holder.Graphic()->Width(), 16);
        EXPECT_EQ(holder.Graphic()->Height(), 8);
    }
}

TEST(Loader, FailedLoadKeepsThePreviousPicture) {
    TempDir dir;
    // The decoder is chosen by the name alone, so the bitmap decoder gets PNG bytes and refuses
    // them.
    WriteFile(dir / "x.bmp", ReadFile(kPng));  // a PNG under a bitmap name
    WriteFile(dir / "x.jpg", ReadFile(kPng));  // and under a JPEG name
    TPicture holder;
    LoadPictureFile(holder, kPng);
    const TGraphic* before = holder.Graphic();
    ASSERT_NE(before, nullptr);

    try {
        LoadPictureFile(holder, (dir / "x.bmp").string());
        ADD_FAILURE() << "a PNG loaded as a bitmap";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), "Bitmap image is not valid");
    }
    // The holder still owns the same graphic object after the failed load.
    EXPECT_EQ(holder.Graphic(), before);

    // The content never chooses the decoder: the JPEG decoder refuses it.
    EXPECT_THROW(LoadPictureFile(holder, (dir / "x.jpg").string()), EJPEGError);
    EXPECT_EQ(holder.Graphic(), before);
    // A missing file raises EFOpenError and also keeps the previous picture.
    EXPECT_THROW(LoadPictureFile(holder, (dir / "none.gif").string()), EFOpenError);
    EXPECT_EQ(holder.Graphic(), before);
    EXPECT_EQ(&holder.Graphic()->ClassType(), &PngGraphicClass());
}

TEST(Loader, DrawIntoCopiesThePictureIntoA24BitBuffer) {
    TPicture holder;
    // A 4-bit palette file: the source stays paletted while the target is 24-bit.
    LoadPictureFile(holder, std::string(VELORIN_TEST_DATA) + "/pngsuite/basn3p04.png");  // 4-bit palette
    const TGraphic& g = *holder.Graphic();
    TFastDIB target;
    target.SetSize(g.Width(), g.Height(), 24);
    g.DrawInto(target);
    const TFastDIB& src = *g.PixelSource();
    ASSERT_EQ(src.BitCount(), 4);
    for (int y = 0; y < g.Height(); ++y)
        for (int x = 0; x < g.Width(); ++x) {
            // Each target pixel must equal the palette entry that the source index at the same
            // (row, column) points to.
            const TRGBQuad& q = src.ColorTable[src.GetIndex(y, x)];
            ASSERT_EQ(target.GetPixel(y, x), (TPixelBGR{q.rgbBlue, q.rgbGreen, q.rgbRed})) << y << "," << x;
        }
}

}  // namespace
}  // namespace velorin
