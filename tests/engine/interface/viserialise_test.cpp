// The save/load page flow driven by keys through its configuration pages:
// a menu opens the flow as a sub-page, a drive is chosen, its slots are
// scanned one by one, a slot is chosen and the save file is written or read
// back, each result ending on its page. Files are read back from the save
// folders and built by hand where a test needs a damaged one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/shell/save.h"
#include "engine/shell/text.h"
#include "engine/interface/viserialise.h"
#include "tests/engine/interface/vi_fixture.h"

namespace fs = std::filesystem;

namespace {

using vitest::FakeDevice;

constexpr uint16_t kReturn = 28;
constexpr uint16_t kRight = 205;
constexpr uint16_t kLeft = 203;
constexpr float kStep = 0.0625f; // exact in binary: the clock sums without error

// A 20 x 20 button at (x, 240) whose press runs `pressed`, and whose Update
// binding is `update` (none when empty).
std::string Button(const std::string& name, int x, const std::string& pressed, const std::string& update = "")
{
    std::string text = "        " + name + "\n          Type = ViElement_Type_PushButton\n";
    if (!update.empty()) text += "          Callbacks\n            CallbackUpdate = " + update + "\n";
    return text + "          DefaultData\n            Size = 20,20\n            Offset = " + std::to_string(x) +
           ",240\n          StateData\n            ViElement_State_Pressed\n              CallbackStateIn = " +
           pressed + "\n";
}

std::string Page(const std::string& name, const std::string& update = "", const std::string& elements = "")
{
    std::string text = "    " + name + "\n";
    if (!update.empty()) text += "      Callbacks\n        CallbackUpdate = " + update + "\n";
    if (!elements.empty()) text += "      Elements\n" + elements;
    return text;
}

// The menu and every page of the flow this test visits. Drive buttons A and
// Z (Z is no save device); slot buttons 1 to 3 in a row.
std::string FlowConfig()
{
    std::string text = "ViFrontEnd\n  Pages\n";
    text += Page("Menu", "",
                 Button("Save", 100, "ViSerialise_SetMode,ViSerialise_Mode_Save") +
                     Button("Load", 200, "ViSerialise_SetMode,ViSerialise_Mode_Load") +
                     Button("Boot", 300, "ViSerialise_SetMode,ViSerialise_Mode_Boot"));
    text += Page("Serialisation_BootScan", "ViSerialise_PerformBootScan");
    text += Page("Serialisation_NoFile", "", Button("Cancel", 100, "ViSerialise_RequestCancel"));
    text += Page("Serialisation_CancelWarning", "", Button("Leave", 100, "ViSerialise_Close"));
    text += Page("Serialisation_SelectCard", "ViSerialise_UpdateDrives",
                 Button("DriveA", 100, "ViSerialise_SelectDrive,A", "ViSerialise_UpdateDriveState,A") +
                     Button("DriveZ", 200, "ViSerialise_SelectDrive,Z", "ViSerialise_UpdateDriveState,Z"));
    text += Page("Serialisation_ScanDrive", "ViSerialise_ScanDrive");
    std::string slots;
    for (int n = 1; n <= 3; ++n)
        slots += Button("Slot" + std::to_string(n), 100 * n, "ViSerialise_SelectFile," + std::to_string(n),
                        "ViSerialise_UpdateFileState," + std::to_string(n));
    slots += Button("Back", 400, "ViSerialise_SetNewPage,Serialisation_SelectCard");
    text += Page("Serialisation_SelectFile", "", slots);
    text += Page("Serialisation_SaveFile", "ViSerialise_SaveFile");
    text += Page("Serialisation_LoadFile", "ViSerialise_LoadFile");
    text += Page("Serialisation_LoadWarning", "", Button("Yes", 100, "ViSerialise_SetNewPage,Serialisation_LoadFile"));
    text +=
        Page("Serialisation_OverwriteWarning", "", Button("Yes", 100, "ViSerialise_SetNewPage,Serialisation_SaveFile"));
    for (const char* end : {"Serialisation_SaveSuccess", "Serialisation_SaveFailed", "Serialisation_LoadSuccess",
                            "Serialisation_LoadFailed", "Serialisation_LoadNoFile", "Serialisation_NoSpace",
                            "Serialisation_SaveNoSpace", "Serialisation_CardRemoved"})
        text += Page(end, "", Button("Done", 100, "ViSerialise_Close"));
    return text;
}

uint32_t Le32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void PutLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A save file as the format lays it out: the check of the data check, the
// data check, the data.
std::vector<uint8_t> SaveFileOf(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> file(8);
    PutLe32(file.data() + 4, String_HashBuffer(data.data(), static_cast<uint32_t>(data.size())));
    PutLe32(file.data(), String_HashBuffer(file.data() + 4, 4));
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

class ViSerialiseTest : public vitest::ViTest {
protected:
    void SetUp() override
    {
        vitest::ViTest::SetUp();
        Text_Open();
        datatest::WriteText(scratch_.Root() / "DATA" / "Lang" / "english.txt", "PS2_TITLENAME=Vost Kart\n");
        Text_LoadLanguage("Lang");
        iface_ = Load(FlowConfig());
        controller_ = ViController_Create();
        ASSERT_NE(controller_, nullptr);
        controller_->keyboard = &keyboard_.device;
        ViController_AddAction(controller_, "FeAction", 1, &keyboard_.device, kReturn, 0, 0.0f);
        ViController_AddAction(controller_, "FeRight", 1, &keyboard_.device, kRight, 0, 0.0f);
        ViController_AddAction(controller_, "FeLeft", 1, &keyboard_.device, kLeft, 0, 0.0f);
        data_ = {'L', 'A', 'P', 0, 7, 0xFF, 'G', 'O', 'L', 'D', 1, 2, 3, 4, 5, 6};
        ViSerialise_SetData(header_.data(), data_.data(), static_cast<uint32_t>(data_.size()));
        Frames(8);
    }

    void TearDown() override
    {
        vitest::ViTest::TearDown();
        Text_Close();
    }

    void Frame()
    {
        keyboard_.Next();
        Tick(iface_, kStep);
    }

    void Frames(int n)
    {
        for (int i = 0; i < n; ++i) Frame();
    }

    // A frame with the key up, then down for a frame and up for a frame.
    // After a page change the keys read up once before they count (the
    // action a tap left behind is latched until then).
    void Press(uint16_t key)
    {
        Frame();
        keyboard_.Set(key, 1.0f);
        Frame();
        keyboard_.Set(key, 0.0f);
        Frame();
    }

    std::string Active() const
    {
        const ViPage* page = iface_->activePage;
        for (const ViPage* p : AllPages())
            if (p == page) return PageName(p);
        return "none";
    }

    std::vector<const ViPage*> AllPages() const
    {
        std::vector<const ViPage*> pages;
        for (const std::string& name : names_) pages.push_back(ViFrontEnd_FindPage(iface_, vitest::Hash(name.c_str())));
        return pages;
    }

    std::string PageName(const ViPage* page) const
    {
        for (const std::string& name : names_)
            if (ViFrontEnd_FindPage(iface_, vitest::Hash(name.c_str())) == page) return name;
        return "?";
    }

    // Ticks until `page` is active with its fade-in ended and its focus set
    // (at most `limit` seconds); the frames it took.
    int RunUntil(const std::string& page, float limit = 12.0f)
    {
        int frames = 0;
        while (frames * kStep < limit) {
            const ViPage* p = iface_->activePage;
            if (Active() == page && p && !ViPage_TestFlag(p, kViPageFadingIn | kViPageFadingOut) &&
                (p->focus || !p->firstElement))
                break;
            Frame();
            ++frames;
        }
        return frames;
    }

    ViElement* On(const char* page, const char* element)
    {
        return Element(ViFrontEnd_FindPage(iface_, vitest::Hash(page)), element);
    }

    // Menu -> (Save or Load) -> drive A -> the slot scan -> `after` (the page
    // the scan leads to). Returns the seconds between the scan's start and
    // the request of the next page.
    float OpenAndScan(bool save, const std::string& after)
    {
        EXPECT_EQ(RunUntil("Menu"), 0);
        if (!save) Press(kRight);
        Press(kReturn);
        EXPECT_LT(RunUntil("Serialisation_SelectCard"), 20);
        EXPECT_EQ(ViGlobals_GetSerialise()->mode, save ? kViModeSave : kViModeLoad);
        return Scan(after);
    }

    // Drive A (focused) -> the slot scan -> `after`; the seconds between the
    // scan's start and the request of the next page.
    float Scan(const std::string& after)
    {
        ViSerialise* s = ViGlobals_GetSerialise();
        Press(kReturn);
        RunUntil("Serialisation_ScanDrive", 2.0f);
        EXPECT_EQ(Active(), "Serialisation_ScanDrive");
        const float start = s->pageTime;
        RunUntil(after);
        EXPECT_EQ(Active(), after);
        return s->pageTime - start;
    }

    fs::path SaveFolder(int slot) const
    {
        char folder[SAVE_PATH_SIZE];
        Save_MakeFileName(("Vost Kart " + std::to_string(slot)).c_str(), folder);
        return scratch_.Root() / "SaveGame" / folder;
    }

    void PutSave(int slot, const std::vector<uint8_t>& bytes)
    {
        fs::create_directories(SaveFolder(slot));
        char file[16];
        std::snprintf(file, sizeof file, "FILE_%.2d", slot);
        datatest::WriteBytes(SaveFolder(slot) / file, bytes);
    }

    ViInterface* iface_ = nullptr;
    ViController* controller_ = nullptr;
    FakeDevice keyboard_;
    std::array<uint8_t, 8> header_{};
    std::vector<uint8_t> data_;
    const std::vector<std::string> names_ = {
        "Menu",
        "Serialisation_SelectCard",
        "Serialisation_ScanDrive",
        "Serialisation_SelectFile",
        "Serialisation_SaveFile",
        "Serialisation_LoadFile",
        "Serialisation_LoadWarning",
        "Serialisation_SaveSuccess",
        "Serialisation_SaveFailed",
        "Serialisation_LoadSuccess",
        "Serialisation_LoadFailed",
        "Serialisation_LoadNoFile",
        "Serialisation_OverwriteWarning",
        "Serialisation_NoSpace",
        "Serialisation_SaveNoSpace",
        "Serialisation_CardRemoved",
        "Serialisation_BootScan",
        "Serialisation_NoFile",
        "Serialisation_CancelWarning",
    };
};

// Saving on a drive without saves: the flow opens over the menu, drive Z
// (no save device) is disabled, the scan of eight slots takes 2.5 s plus
// 8 x 0.25 s, every slot is empty so slot selection follows, and after the
// save page's 2.5 s the first slot's file holds the header and data checks
// and the data. Closing returns to the menu.
TEST_F(ViSerialiseTest, SavingOnAnEmptyDriveWritesTheFileWithItsChecks)
{
    const float scan = OpenAndScan(true, "Serialisation_SelectFile");
    EXPECT_GT(scan, 4.5f);
    EXPECT_LE(scan, 4.5f + kStep);
    EXPECT_EQ(On("Serialisation_SelectCard", "DriveZ")->state, kViStateDisabled);
    EXPECT_NE(On("Serialisation_SelectCard", "DriveA")->state, kViStateDisabled);
    const ViPage* menu = ViFrontEnd_FindPage(iface_, vitest::Hash("Menu"));
    const ViPage* select = iface_->activePage;
    EXPECT_TRUE(ViPage_TestFlag(select, kViPageSubPage)) << "the flow stays a sub-page of the menu";
    EXPECT_EQ(select->parent, menu);
    for (const char* slot : {"Slot1", "Slot2", "Slot3"})
        EXPECT_NE(On("Serialisation_SelectFile", slot)->state, kViStateCustom) << slot;

    Press(kReturn); // Slot1
    RunUntil("Serialisation_SaveFile", 1.0f);
    ASSERT_EQ(Active(), "Serialisation_SaveFile");
    EXPECT_FALSE(fs::exists(SaveFolder(1) / "FILE_01")) << "nothing is written for 2.5 s";
    RunUntil("Serialisation_SaveSuccess");
    ASSERT_EQ(Active(), "Serialisation_SaveSuccess");

    const std::vector<uint8_t> file = datatest::ReadBytes(SaveFolder(1) / "FILE_01");
    ASSERT_EQ(file.size(), data_.size() + 8);
    const uint32_t dataCheck = String_HashBuffer(data_.data(), static_cast<uint32_t>(data_.size()));
    EXPECT_EQ(Le32(file.data() + 4), dataCheck);
    EXPECT_EQ(Le32(file.data()), String_HashBuffer(file.data() + 4, 4));
    EXPECT_TRUE(std::equal(data_.begin(), data_.end(), file.begin() + 8));
    EXPECT_TRUE(std::equal(header_.begin(), header_.end(), file.begin())) << "the header handed back";
    const ViSerialise* s = ViGlobals_GetSerialise();
    EXPECT_EQ(s->done, 1u);
    EXPECT_EQ(s->lastDrive, 'A');
    EXPECT_EQ(s->lastSlot, 0);

    Press(kReturn); // Done
    RunUntil("Menu", 2.0f);
    EXPECT_EQ(Active(), "Menu");
    EXPECT_EQ(s->mode, kViModeNone);
}

// Loading what lies in slot 1. A sound file reaches the application's
// buffers; a flipped data byte fails the data check and ends on the failure
// page with the buffers untouched; a flipped header check or a short file
// is not listed, so the drive has nothing to load.
TEST_F(ViSerialiseTest, LoadsEndOnThePageTheFileDeserves)
{
    const std::vector<uint8_t> saved = {'S', 'A', 'V', 'E', 'D', 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 42};
    ASSERT_EQ(saved.size(), data_.size());
    struct Case {
        const char* name;
        int flip;    // byte of the file to flip, -1 none
        size_t keep; // bytes kept of the file
        const char* scanEnd;
        const char* end; // after the load; null: the scan's page is the end
    };
    const Case cases[] = {
        {"sound", -1, 24, "Serialisation_SelectFile", "Serialisation_LoadSuccess"},
        {"data byte flipped", 13, 24, "Serialisation_SelectFile", "Serialisation_LoadFailed"},
        {"header check flipped", 1, 24, "Serialisation_LoadNoFile", nullptr},
        {"short file", -1, 23, "Serialisation_LoadNoFile", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = SaveFileOf(saved);
        if (c.flip >= 0) file[static_cast<size_t>(c.flip)] ^= 0x10;
        file.resize(c.keep);
        PutSave(1, file);
        const std::vector<uint8_t> before = data_;
        const std::array<uint8_t, 8> headerBefore = header_;

        OpenAndScan(false, c.scanEnd);
        const ViSerialise* s = ViGlobals_GetSerialise();
        EXPECT_EQ(s->present[0], c.end ? 1 : 0);
        if (c.end) {
            EXPECT_EQ(On("Serialisation_SelectFile", "Slot1")->state, kViStateHighlighted);
            Press(kRight);
            EXPECT_EQ(On("Serialisation_SelectFile", "Slot1")->state, kViStateCustom) << "a present file";
            EXPECT_EQ(On("Serialisation_SelectFile", "Slot2")->state, kViStateHighlighted);
            Press(kReturn); // Slot2 is empty: nothing in Load mode
            Frames(8);
            EXPECT_EQ(Active(), "Serialisation_SelectFile");
            Press(kLeft);
            Press(kReturn);
            RunUntil("Serialisation_LoadWarning", 1.0f);
            ASSERT_EQ(Active(), "Serialisation_LoadWarning");
            Press(kReturn); // Yes
            RunUntil(c.end);
            ASSERT_EQ(Active(), c.end);
        }
        if (c.end && std::string(c.end) == "Serialisation_LoadSuccess") {
            EXPECT_EQ(data_, saved);
            EXPECT_TRUE(std::equal(header_.begin(), header_.end(), file.begin()));
            EXPECT_EQ(s->done, 1u);
        } else {
            EXPECT_EQ(data_, before) << "a failed load leaves the application's data alone";
            EXPECT_EQ(header_, headerBefore);
        }
        Press(kReturn); // Done
        RunUntil("Menu", 2.0f);
        ASSERT_EQ(Active(), "Menu");
        data_ = before;
        header_ = headerBefore;
    }
}

// A scan that has finished does not carry over: going back to the drive
// choice and scanning again takes the whole time and finds a save that has
// appeared in slot 3 meanwhile.
TEST_F(ViSerialiseTest, ASecondScanLooksAtEverySlotAgain)
{
    OpenAndScan(true, "Serialisation_SelectFile");
    const ViSerialise* s = ViGlobals_GetSerialise();
    EXPECT_EQ(s->present[2], 0);
    PutSave(3, SaveFileOf(data_));
    for (int i = 0; i < 3; ++i) Press(kRight); // Slot2, Slot3, Back
    Press(kReturn);
    RunUntil("Serialisation_SelectCard", 2.0f);
    ASSERT_EQ(Active(), "Serialisation_SelectCard");
    const float scan = Scan("Serialisation_SelectFile");
    EXPECT_GT(scan, 4.5f);
    EXPECT_LE(scan, 4.5f + kStep);
    EXPECT_EQ(s->present[2], 1);
    EXPECT_EQ(s->slot, kViSlotCount);
    Frames(2);
    EXPECT_EQ(On("Serialisation_SelectFile", "Slot3")->state, kViStateCustom);
    EXPECT_EQ(On("Serialisation_SelectFile", "Slot2")->state, kViStateUnhighlighted);
}

// Overwriting a save whose replacement cannot be written (the new file's
// name is taken by a folder) ends on the failure page, and the earlier save
// is still there, whole and loadable.
TEST_F(ViSerialiseTest, AFailedOverwriteKeepsTheEarlierSave)
{
    const std::vector<uint8_t> old = SaveFileOf({'O', 'L', 'D', ' ', 'R', 'U', 'N', 0, 1, 1, 2, 3, 5, 8, 13, 21});
    PutSave(1, old);
    fs::create_directories(SaveFolder(1) / "FILE_01.new");
    OpenAndScan(true, "Serialisation_SelectFile");
    EXPECT_EQ(On("Serialisation_SelectFile", "Slot1")->state, kViStateHighlighted);
    Press(kReturn);
    RunUntil("Serialisation_OverwriteWarning", 1.0f);
    ASSERT_EQ(Active(), "Serialisation_OverwriteWarning");
    Press(kReturn); // Yes
    RunUntil("Serialisation_SaveFailed");
    ASSERT_EQ(Active(), "Serialisation_SaveFailed");
    EXPECT_EQ(ViGlobals_GetSerialise()->status, static_cast<uint32_t>(kViSerialiseFailed));
    EXPECT_EQ(ViGlobals_GetSerialise()->done, 0u);
    EXPECT_EQ(datatest::ReadBytes(SaveFolder(1) / "FILE_01"), old);
}

// The file operations' results on their own: a drive that is no save device
// is a removed card; a missing file fails; what is written reads back; the
// drive listing.
TEST_F(ViSerialiseTest, FileOperationsReportTheirStatus)
{
    ViSerialise* s = ViGlobals_GetSerialise();
    s->slot = 0;
    uint8_t header[8] = {};
    const struct {
        const char* name;
        int32_t (*run)();
        int32_t result;
        uint32_t status;
    } cases[] = {
        {"read a header on no device",
         [] {
             uint8_t h[8];
             return ViSerialise_ReadHeader('Z', "Vost Kart 1", h);
         },
         0, kViSerialiseCardRemoved},
        {"write on no device", [] { return ViSerialise_WriteFile('Z', "Vost Kart 1", 1); }, 0, kViSerialiseCardRemoved},
        {"read a missing file", [] { return ViSerialise_ReadFile('B', "Vost Kart 1"); }, 0, kViSerialiseFailed},
        {"write", [] { return ViSerialise_WriteFile('B', "Vost Kart 1", 0); }, 1, kViSerialiseOk},
        {"read it back", [] { return ViSerialise_ReadFile('H', "Vost Kart 1"); }, 1, kViSerialiseOk},
        {"a save folder that is there", [] { return ViSerialise_FileExists('A', "VOST KART 1"); }, 1, kViSerialiseOk},
        {"one that is not", [] { return ViSerialise_FileExists('A', "Vost Kart 2"); }, 0, kViSerialiseOk},
    };
    for (const auto& c : cases) {
        s->status = kViSerialiseOk;
        EXPECT_EQ(c.run(), c.result) << c.name;
        EXPECT_EQ(s->status, c.status) << c.name;
    }
    EXPECT_EQ(ViSerialise_ReadHeader('C', "Vost Kart 1", header), 1);
    EXPECT_EQ(Le32(header + 4), String_HashBuffer(data_.data(), static_cast<uint32_t>(data_.size())));

    // After a save or load the listing watches the drive used: one that is
    // gone is noticed once, and a second listing reports no further change.
    uint8_t drives[kViMaxDrives] = {};
    ASSERT_EQ(ViSerialise_ListDrives(drives), 8u);
    EXPECT_EQ(std::string(drives, drives + 8), "ABCDEFGH");
    s->done = 1;
    s->lastDrive = 'Q';
    s->lastDrivePresent = 1;
    ViSerialise_ListDrives(drives);
    EXPECT_EQ(s->driveChanged, 1u);
    EXPECT_EQ(s->lastDrivePresent, 0u);
    ViSerialise_ListDrives(drives);
    EXPECT_EQ(s->driveChanged, 0u);
}

// At boot the flow looks for any save on any drive, 2.5 s after it opens.
// With none it says so, and cancelling there asks first. With one it goes
// on to the drive choice, asking for a fresh drive listing; after the scan
// a present slot loads at once, without the load warning.
TEST_F(ViSerialiseTest, TheBootScanLooksForAnySave)
{
    const ViSerialise* s = ViGlobals_GetSerialise();
    for (const bool withSave : {false, true}) {
        SCOPED_TRACE(withSave ? "a save in slot 5" : "no save");
        const std::vector<uint8_t> saved = {'B', 'O', 'O', 'T', 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
        if (withSave) PutSave(5, SaveFileOf(saved));
        ASSERT_EQ(RunUntil("Menu"), 0);
        Press(kRight);
        Press(kRight);
        Press(kReturn);
        RunUntil("Serialisation_BootScan", 1.0f);
        ASSERT_EQ(Active(), "Serialisation_BootScan");
        EXPECT_EQ(s->mode, kViModeBoot);
        const float opened = s->pageTime;
        RunUntil(withSave ? "Serialisation_SelectCard" : "Serialisation_NoFile");
        EXPECT_GT(s->pageTime - opened, 2.5f);
        EXPECT_LE(s->pageTime - opened, 2.5f + kStep);
        if (!withSave) {
            ASSERT_EQ(Active(), "Serialisation_NoFile");
            Press(kReturn); // Cancel
            RunUntil("Serialisation_CancelWarning", 1.0f);
            ASSERT_EQ(Active(), "Serialisation_CancelWarning");
            EXPECT_EQ(s->done, 0u);
            Press(kReturn); // Leave
            RunUntil("Menu", 2.0f);
            ASSERT_EQ(Active(), "Menu");
            continue;
        }
        ASSERT_EQ(Active(), "Serialisation_SelectCard");
        EXPECT_EQ(s->rescan, 0u) << "the drive listing it asked for has been made";
        Scan("Serialisation_SelectFile");
        EXPECT_EQ(s->present[4], 1);
        // As a button of slot 5 would (this page shows slots 1 to 3).
        char five[] = "5";
        ViCallback_Invoke(ViCallback_Find("ViSerialise_SelectFile"), five, nullptr);
        RunUntil("Serialisation_LoadFile", 1.0f);
        ASSERT_EQ(Active(), "Serialisation_LoadFile");
        RunUntil("Serialisation_LoadSuccess");
        ASSERT_EQ(Active(), "Serialisation_LoadSuccess");
        EXPECT_EQ(data_, saved);
        EXPECT_EQ(s->lastSlot, 4);
    }
}

} // namespace
