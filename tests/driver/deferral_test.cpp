// Long operations asked to run later: posted to the program's event loop
// as message 0xB020 and carried out when the runtime answers with 0x54.
#include <gtest/gtest.h>

#include "driver_fixture.h"
#include "temp_dir.h"

namespace {

using vdl::test::declare;
using vdl::test::sampleDecl;

TEST(Deferral, PostedThenCompletedFromTheEventLoop) {
    vdl::test::TempDir dir;
    auto decl = declare(sampleDecl(dir.file("d")));
    ASSERT_EQ(vdl::call(decl->file(), vdl::FILE_CREATE).error, 0);
    ASSERT_EQ(vdl::call(decl->file(), vdl::FILE_OPEN, nullptr, {0x12}).error, 0);
    Drv_FCB* fcb = decl->file()->block;
    ASSERT_EQ(Vdl$PendingMessages(), 0u);

    // The program asked for the next long operation to be deferred.
    fcb->stateFlags |= VDL_SF_DEFER_NEXT;
    auto posted = vdl::call(decl->file(), vdl::FILE_BUILDKEY, decl->key(1));
    EXPECT_EQ(posted.error, 0);
    EXPECT_EQ(Vdl$PendingMessages(), 1u);
    EXPECT_EQ(+(fcb->deferredOp), uint32_t(vdl::FILE_BUILDKEY));
    EXPECT_EQ(+(fcb->deferredKey), &fcb->keys[1]);
    EXPECT_EQ(fcb->stateFlags & VDL_SF_DEFER_NEXT, 0u) << "the request is used up";

    // An index build with no components is posted without the empty check.
    fcb->stateFlags |= VDL_SF_DEFER_NEXT;
    EXPECT_EQ(vdl::call(decl->file(), vdl::FILE_BUILDINDEX, decl->key(0), {}, {""}).error, 0);
    EXPECT_EQ(Vdl$PendingMessages(), 2u);
    // Immediately, the same call is refused.
    EXPECT_EQ(vdl::call(decl->file(), vdl::FILE_BUILDINDEX, decl->key(0), {}, {""}).error,
              vdl::VDL_E_NO_INDEX_COMPONENTS);

    Vdl$clearerror();
    EXPECT_EQ(Vdl$RunPostedMessages(), 2u);
    EXPECT_EQ(Vdl$PendingMessages(), 0u);
    EXPECT_EQ(fcb->stateFlags & VDL_SF_DEFERRED_RUN, 0u) << "set only while the deferred run lasts";
    EXPECT_EQ(+(fcb->deferredComponents), nullptr) << "freed by the index build's completion";
    EXPECT_EQ(vdl::call(decl->file(), vdl::FILE_CLOSE).error, 0);
}

}  // namespace
