// Whole interfaces loaded from compiled configuration files: pages spread
// over several files, the start page, page callbacks and what a missing or
// partial configuration leaves.
#include <gtest/gtest.h>

#include <string>

#include "tests/engine/interface/vi_fixture.h"

namespace {

// Each test writes configuration text, loads it into an interface and checks the pages, callbacks
// and focus defaults that result. Loading builds the pages and may already run initialise
// bindings, while enter and update bindings wait for the interface to be ticked. The Log callbacks
// append a letter and their argument to one shared string in the order they run, so comparing that
// string checks both which bindings ran and when.
class ViFrontEndTest : public vitest::ViTest {};

// A page named in two files holds the elements of both; its initialise
// bindings run after each file's elements.
TEST_F(ViFrontEndTest, APageInTwoFilesHoldsTheElementsOfBoth)
{
    Compile("Configs\\One.cfg", "ViFrontEnd\n"
                                "  Pages\n"
                                "    Shared\n"
                                "      Callbacks\n"
                                "        CallbackInitialise = LogA,one\n"
                                "      Elements\n"
                                "        First\n"
                                "          Type = ViElement_Type_PushButton\n");
    // The page name differs from the first file's only in case, so it must resolve to the existing
    // page, while Extra has to become a second one.
    Compile("Configs\\Two.cfg", "ViFrontEnd\n"
                                "  Pages\n"
                                "    SHARED\n"
                                "      Callbacks\n"
                                "        CallbackInitialise = LogB,two\n"
                                "      Elements\n"
                                "        Second\n"
                                "          Type = ViElement_Type_PushButton\n"
                                "    Extra\n"
                                "      Elements\n"
                                "        Third\n"
                                "          Type = ViElement_Type_Visual\n");
    // The interface is created by hand because both files must be loaded into the same one, one
    // after the other.
    ViInterface* iface = ViFrontEnd_Create();
    ASSERT_EQ(ViFrontEnd_Load(iface, "Configs\\One.cfg"), 1);
    EXPECT_EQ(vitest::g_calls.calls, "A(one) ");
    ASSERT_EQ(ViFrontEnd_Load(iface, "Configs\\Two.cfg"), 1);
    // The log is not cleared between loads. The second load adds A(one) and B(two): bindings
    // accumulate on the shared page, and the whole list runs again, oldest first, so an initialise
    // callback must tolerate repeated runs.
    EXPECT_EQ(vitest::g_calls.calls, "A(one) A(one) B(two) ");
    ViPage* shared = Page(iface, "Shared");
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(List_GetCount(iface->pages), 2u);
    EXPECT_NE(Element(shared, "First"), nullptr);
    EXPECT_NE(Element(shared, "Second"), nullptr);
    EXPECT_EQ(shared->defaultElement, Element(shared, "First")) << "the first button stays the default";
    EXPECT_EQ(iface->startPage, shared) << "the first file's first page";
    EXPECT_EQ(ViGlobals_GetCurrentInterface(), nullptr);
}

TEST_F(ViFrontEndTest, APageWithoutElementsIsNeverTheStartPage)
{
    // Empty is listed first, so choosing the start page by position alone would pick it.
    ViInterface* iface = Load("ViFrontEnd\n"
                              "  Pages\n"
                              "    Empty\n"
                              "      DataFile = ignored.dat\n"
                              "      Callbacks\n"
                              "        CallbackInitialise = LogA\n"
                              "        CallbackEnter = LogB\n"
                              "    Menu\n"
                              "      Elements\n"
                              "        Ok\n"
                              "          Type = ViElement_Type_PushButton\n");
    ViPage* empty = Page(iface, "Empty");
    ASSERT_NE(empty, nullptr) << "the page exists";
    EXPECT_EQ(vitest::g_calls.calls, "") << "but ran no initialise callbacks";
    EXPECT_EQ(iface->startPage, Page(iface, "Menu"));
    // The bindings are still stored on the page; only running them at load is skipped.
    EXPECT_NE(empty->firstCallback, nullptr);
    Tick(iface, 0.05f);
    EXPECT_EQ(iface->activePage, Page(iface, "Menu"));
}

TEST_F(ViFrontEndTest, AMissingOrEmptyConfigurationLoadsNothing)
{
    ViInterface* iface = ViFrontEnd_Create();
    EXPECT_EQ(ViFrontEnd_Load(iface, "Configs\\Absent.cfg"), 0);
    EXPECT_EQ(ViGlobals_GetCurrentInterface(), nullptr);
    EXPECT_EQ(iface->startPage, nullptr);
    // This file has no ViFrontEnd section, so a result of 1 means only that the file was read, not
    // that any page exists.
    Compile("Configs\\Other.cfg", "Something\n  Else = 1\n");
    EXPECT_EQ(ViFrontEnd_Load(iface, "Configs\\Other.cfg"), 1) << "read, with no pages in it";
    EXPECT_EQ(List_GetCount(iface->pages), 0u);
    // Ticking with no start page must be harmless and leave no page active.
    Tick(iface, 0.05f);
    EXPECT_EQ(iface->activePage, nullptr);
    // The file was readable just above, so the 0 here comes from the null interface.
    EXPECT_EQ(ViFrontEnd_Load(nullptr, "Configs\\Other.cfg"), 0);
}

// Page keys compare without regard to case; unknown keys and callbacks that
// nobody registered are passed over.
TEST_F(ViFrontEndTest, PageCallbacksBindByTheirKeys)
{
    // Two lines must be dropped for different reasons: CallbackSideways is no known key, and
    // Nobody names no callback although its key is valid.
    ViInterface* iface = Load("ViFrontEnd\n"
                              "  Pages\n"
                              "    Menu\n"
                              "      Callbacks\n"
                              "        callbackenter = LogA,in\n"
                              "        CallbackUpdate = LogB\n"
                              "        CallbackLeave = LogC\n"
                              "        CallbackShutdown = LogD\n"
                              "        CallbackSideways = LogE\n"
                              "        CallbackEnter = Nobody,x\n"
                              "      Elements\n"
                              "        Ok\n"
                              "          Type = ViElement_Type_PushButton\n");
    ViPage* menu = Page(iface, "Menu");
    uint32_t indices = 0;
    int count = 0;
    // Folds the indices into one decimal number, 1, 12, 123, 1234, so a single comparison checks
    // values and file order. The separate count catches a leading zero index, which the number
    // would hide.
    for (ViPageCallback* c = menu->firstCallback; c; c = c->next, ++count) indices = indices * 10 + c->index;
    EXPECT_EQ(count, 4);
    EXPECT_EQ(indices, 1234u);
    Tick(iface, 0.05f);
    Tick(iface, 0.05f);
    // Enter runs once and Update on both ticks. LogC and LogD stay silent because the page is
    // neither left nor shut down.
    EXPECT_EQ(vitest::g_calls.calls, "A(in) B() B() ");
}

} // namespace
