// The table of live state objects, FILE_SAVESTATE and FILE_FREESTATE.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "driver/file_state.h"
#include "driver/state_object.h"
#include "driver/state_statements.h"
#include "vdl/codes.h"

namespace vdl::driver {

namespace {

// Ids count up from 1 and are not handed out again while the counter has
// not gone round, so an id kept after its state was freed finds nothing.
struct StateTable {
    std::mutex mutex;
    std::unordered_map<uint32_t, std::unique_ptr<FileState>> live;
    uint32_t next = 1;

    uint32_t add(std::unique_ptr<FileState> state) {
        std::lock_guard<std::mutex> guard(mutex);
        uint32_t id = next;
        while (id == 0 || live.count(id) != 0) ++id;
        next = id + 1;
        live.emplace(id, std::move(state));
        return id;
    }
};

StateTable& table() {
    static StateTable t;
    return t;
}

std::string bytesOf(const uint8_t* address, uint32_t length) {
    return address ? std::string(reinterpret_cast<const char*>(address), length) : std::string();
}

bool isSequenceStep(uint32_t code) { return code == FILE_NEXT || code == FILE_PREV || code == FILE_SKIP; }

}  // namespace

BufferSnapshot BufferSnapshot::take(const Drv_FCB* fcb) {
    BufferSnapshot s;
    const fileObject* file = fcb->fileObject;
    if (file && file->recordBuffer) s.record.assign(file->recordBuffer, file->recordBuffer + file->recordLength);
    for (uint32_t i = 0; fcb->memos && i < fcb->memoCount; ++i) {
        const Drv_MCB& m = fcb->memos[i];
        if (m.memoBuffer)
            s.memos.emplace_back(m.memoBuffer, m.memoBuffer + m.memoSize);
        else
            s.memos.emplace_back();
    }
    return s;
}

void BufferSnapshot::putBack(const Drv_FCB* fcb) const {
    const fileObject* file = fcb->fileObject;
    if (file && file->recordBuffer)
        std::memcpy(file->recordBuffer, record.data(), std::min<size_t>(record.size(), file->recordLength));
    for (uint32_t i = 0; fcb->memos && i < fcb->memoCount && i < memos.size(); ++i) {
        const Drv_MCB& m = fcb->memos[i];
        if (m.memoBuffer) std::memcpy(m.memoBuffer, memos[i].data(), std::min<size_t>(memos[i].size(), m.memoSize));
    }
}

FileState* findState(uint32_t id) {
    if (id == 0) return nullptr;
    StateTable& t = table();
    std::lock_guard<std::mutex> guard(t.mutex);
    auto it = t.live.find(id);
    return it == t.live.end() ? nullptr : it->second.get();
}

int32_t saveState(Call& call) {
    Drv_FCB* fcb = call.fcb;
    fileObject* file = fcb->fileObject;
    auto s = std::make_unique<FileState>();
    s->buffers = BufferSnapshot::take(fcb);
    s->file = file;
    s->openMode = fcb->openMode;
    s->stateFlags = fcb->stateFlags;
    s->lastPositionOp = fcb->lastPositionOp;
    s->lastPositionError = fcb->lastPositionError;
    s->lastOp = fcb->lastOp;
    s->holdSeconds = fcb->holdSeconds;
    s->setFileKeyObject = fcb->setFileKeyObject;
    s->setArgument = fcb->setArgument;
    s->error.save();
    s->resetPosition = bytesOf(fcb->resetPosition, fcb->resetPositionLength);
    s->sequenceKey = fcb->sequenceKey ? fcb->sequenceKey->keyObject : nullptr;

    // The positions are asked of the runtime, whose statements come back
    // into the driver. Those are no operations of the program: the record
    // of the last operation (which decides what the next fetch does), the
    // runtime's options and the program's error state stay as they were.
    const uint32_t lastOp = fcb->lastOp;
    const uint32_t options = fcb->runtimeOptions;
    if (s->lastPositionOp == FILE_NEXT || s->lastPositionOp == FILE_PREV)
        s->sequencePosition = bytesOf(fcb->sequencePosition, fcb->sequencePositionLength);
    if (lastOp != 0 && !isSequenceStep(lastOp)) s->currentPosition = statements::position(file, nullptr);
    if (s->lastPositionOp == FILE_SKIP) s->sequencePosition = statements::position(file, s->sequenceKey);
    if (Drv_FCB* now = file->block) {
        now->lastOp = lastOp;
        now->runtimeOptions = options;
    }
    s->error.restore();

    call.result = table().add(std::move(s));
    return 0;
}

int32_t freeState(Call& call) {
    const uint32_t id = call.numbers[0];
    if (id == 0) return 0;
    StateTable& t = table();
    std::unique_ptr<FileState> gone;
    {
        std::lock_guard<std::mutex> guard(t.mutex);
        auto it = t.live.find(id);
        if (it == t.live.end()) return VDL_E_NO_STATE;
        gone = std::move(it->second);
        t.live.erase(it);
    }
    return 0;
}

}  // namespace vdl::driver
