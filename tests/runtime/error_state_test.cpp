/*
 * Checks the posted error code and file, which callers set, save, restore and clear, and the
 * details kept from the last runtime or declaration error. Both outlive the call that set them,
 * even one that throws, so the tests that post a code clear it before they end.
 */
#include <gtest/gtest.h>

#include "vdl/codes.h"
#include "vdl/error.h"
#include "vdl/runtime.h"

namespace {

TEST(ErrorState, PostReadClear) {
    fileObject file{};
    Vdl$seterror(33);
    Vdl$SetErrorFile(&file);
    EXPECT_EQ(Vdl$ERRORCODE(), 33);
    EXPECT_EQ(Vdl$ERRORFILE(), &file);
    Vdl$clearerror();
    EXPECT_EQ(Vdl$ERRORCODE(), 0);
    EXPECT_EQ(Vdl$ERRORFILE(), nullptr);
}

TEST(ErrorState, ErrorBlockRestoresWhatWasSaved) {
    fileObject file{};
    Vdl$seterror(40);
    Vdl$SetErrorFile(&file);
    vdl::ErrorBlock saved;
    saved.save();
    // A different code and file replace the saved pair, so the checks below pass only if restore
    // puts both back.
    Vdl$seterror(35);
    Vdl$SetErrorFile(nullptr);
    saved.restore();
    EXPECT_EQ(Vdl$ERRORCODE(), 40);
    EXPECT_EQ(Vdl$ERRORFILE(), &file);
    Vdl$clearerror();
}

TEST(ErrorState, RuntimeErrorThrowsAndNeverAsSuccess) {
    struct Case {
        int32_t code;
        const char* text;
        int32_t thrown;
        const char* kept;
    };
    // Code 0 would look like success to whoever catches the error, so it is thrown as
    // VDL_E_ACCESS. A null text is kept as an empty string.
    const Case cases[] = {
        {0, nullptr, vdl::VDL_E_ACCESS, ""},
        {0, "ERROR - TRUNCATING FILE AT 12", vdl::VDL_E_ACCESS, "ERROR - TRUNCATING FILE AT 12"},
        {48, "UNABLE TO START LOG", 48, "UNABLE TO START LOG"},
        {36, "DOS FILE LOCKING ERROR", 36, "DOS FILE LOCKING ERROR"},
    };
    for (const Case& c : cases) {
        try {
            Vdl$rterr(c.code, c.text);
            ADD_FAILURE() << "Vdl$rterr came back for code " << c.code;
        } catch (const vdl::Error& e) {
            EXPECT_EQ(e.code(), c.thrown);
        }
        EXPECT_EQ(Vdl$LastRuntimeErrorCode(), c.thrown);
        EXPECT_STREQ(Vdl$LastRuntimeErrorText(), c.kept);
    }
}

TEST(ErrorState, DeclarationErrorsAreKeptAndAnswer47) {
    Drv_KCB key{};
    // The kind tells which setter filled the record: 5 here, 2 for the field setter below, whose
    // call overwrites this one. The null last argument reads back as an empty string.
    EXPECT_EQ(_DFSetComponentError(&key, 2, 1, "DESCENDING", nullptr), vdl::VDL_E_REACTIVATE);
    VdlDeclError e{};
    Vdl$LastDeclError(&e);
    EXPECT_EQ(e.kind, 5);
    EXPECT_EQ(e.block, &key);
    EXPECT_EQ(e.component, 2);
    EXPECT_EQ(e.reason, 1);
    EXPECT_STREQ(e.attribute, "DESCENDING");
    EXPECT_STREQ(e.extra, "");

    // Texts longer than the record's fields are cut, never overrun.
    Drv_FLD field{};
    const std::string longText(200, 'x');
    EXPECT_EQ(_DFSetFielderror(&field, 5, longText.c_str(), longText.c_str()), vdl::VDL_E_REACTIVATE);
    Vdl$LastDeclError(&e);
    EXPECT_EQ(e.kind, 2);
    // One byte of the array is left for the terminating zero.
    EXPECT_EQ(std::string(e.attribute), longText.substr(0, sizeof e.attribute - 1));
    EXPECT_EQ(std::string(e.extra), longText.substr(0, sizeof e.extra - 1));
}

}  // namespace
