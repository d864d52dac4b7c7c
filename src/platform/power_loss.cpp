// A simulated loss of power, for tests.
//
// While recording, every change to a file under the recorded directory is
// remembered until it is durable: a write or truncation until the file is
// flushed, a creation or removal of a name until its directory is synced.
// When the power fails (at an armed step, or on request), each change that
// is not durable is undone, or, when some are to be kept, undone or kept at
// random, one by one, in the order they came; then the process ends at
// once. Keeping all of them is a process killed between two steps: the
// system still writes out what it was given. What the files hold afterwards is what a disk could hold after a
// power cut at that moment: everything flushed, and of the rest any subset
// of whole calls. A torn write is the one exception to whole calls: with
// Keep::Torn every change is kept but the last write, cut short at a sector
// boundary.
//
// The model knows files by the object a name refers to, so a file removed
// and created again under the same name is two files: undoing the removal
// brings the old one back.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <unordered_map>
#include <vector>

#include "platform/internal.h"
#include "platform/platform.h"

namespace vdl::platform {

namespace {

struct Change {
    uint64_t order = 0;  // the step it came at
    bool cut = false;
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
};

struct FileObject {
    bool known = false;  // `durable` holds what reached the disk
    std::vector<uint8_t> durable;
    std::vector<Change> pending;  // not flushed yet
};

struct Name {
    int durable = -1;  // object the name refers to on disk (-1: no file)
    int current = -1;  // object it refers to now
};

struct Recorder {
    std::recursive_mutex mutex;
    bool on = false;
    std::string root;
    std::vector<FileObject> objects;
    std::map<std::string, Name> names;
    std::unordered_map<int, int> handles;  // handle -> object
    uint64_t events = 0;
    uint64_t failAt = 0;
    uint64_t seed = 0;
    power::Keep keep = power::Keep::None;
    int exitCode = 0;
};

Recorder& recorder() {
    static Recorder r;
    return r;
}

bool under(const Recorder& r, const std::string& path) {
    return r.on && path.size() > r.root.size() && path.compare(0, r.root.size(), r.root) == 0 &&
           path[r.root.size()] == '/';
}

std::vector<uint8_t> readWhole(int fd) { return detail::readRawContent(fd); }

std::vector<uint8_t> readPath(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void knowDurable(FileObject& object, const std::vector<uint8_t>& now) {
    if (object.known) return;
    object.durable = now;
    object.known = true;
}

int newObject(Recorder& r) {
    r.objects.emplace_back();
    return static_cast<int>(r.objects.size() - 1);
}

void apply(std::vector<uint8_t>& content, const Change& c) {
    if (c.cut) {
        content.resize(static_cast<size_t>(c.offset));
        return;
    }
    const size_t end = static_cast<size_t>(c.offset) + c.bytes.size();
    if (content.size() < end) content.resize(end);
    std::copy(c.bytes.begin(), c.bytes.end(), content.begin() + static_cast<ptrdiff_t>(c.offset));
}

void writePath(const std::string& path, const std::vector<uint8_t>& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
}

// A disk writes whole sectors: a torn write keeps the sectors before some
// sector boundary it crosses, or none of them.
constexpr uint64_t kSectorSize = 512;

// Keep::Torn: the last write under the recorded root loses a tail of its
// bytes, cut at a sector boundary (a write within one sector goes whole).
void tearLastWrite(Recorder& r, std::mt19937_64& random) {
    Change* last = nullptr;
    for (FileObject& o : r.objects)
        for (Change& c : o.pending)
            if (!c.cut && !c.bytes.empty() && (last == nullptr || c.order > last->order)) last = &c;
    if (last == nullptr) return;
    std::vector<size_t> cuts{0};
    for (uint64_t at = (last->offset / kSectorSize + 1) * kSectorSize; at < last->offset + last->bytes.size();
         at += kSectorSize)
        cuts.push_back(static_cast<size_t>(at - last->offset));
    last->bytes.resize(cuts[random() % cuts.size()]);
}

[[noreturn]] void powerFails(Recorder& r) {
    if (r.keep == power::Keep::All) std::_Exit(r.exitCode);  // the process alone dies
    std::mt19937_64 random(r.seed);
    if (r.keep == power::Keep::Torn) tearLastWrite(r, random);
    auto keep = [&] {
        return r.keep == power::Keep::Torn || (r.keep == power::Keep::Some && (random() & 1u) != 0);
    };
    for (auto& [path, name] : r.names) {
        const int chosen = name.durable != name.current && keep() ? name.current : name.durable;
        if (chosen < 0) {
            std::remove(path.c_str());
            continue;
        }
        FileObject& object = r.objects[static_cast<size_t>(chosen)];
        if (chosen == name.current && object.pending.empty()) continue;  // as it lies
        std::vector<uint8_t> content = object.known ? object.durable : readPath(path);
        for (const Change& c : object.pending)
            if (keep()) apply(content, c);
        writePath(path, content);
    }
    std::_Exit(r.exitCode);
}

// A step that changes files or makes them durable; the power may fail
// before it.
void step(Recorder& r) {
    ++r.events;
    if (r.failAt != 0 && r.events == r.failAt) powerFails(r);
}

int objectOf(Recorder& r, int handle) {
    auto it = r.handles.find(handle);
    return it == r.handles.end() ? -1 : it->second;
}

}  // namespace

namespace power {

void record(const std::string& root) {
    Recorder& r = recorder();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    r.objects.clear();
    r.names.clear();
    r.handles.clear();
    r.events = 0;
    r.failAt = 0;
    r.on = true;
    r.root = nativePath(root);
    while (r.root.size() > 1 && r.root.back() == '/') r.root.pop_back();
}

void failAt(uint64_t nth, uint64_t seed, Keep keep, int exitCode) {
    Recorder& r = recorder();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    r.failAt = nth == 0 ? 0 : r.events + nth;
    r.seed = seed;
    r.keep = keep;
    r.exitCode = exitCode;
}

void failNow(uint64_t seed, Keep keep, int exitCode) {
    Recorder& r = recorder();
    r.mutex.lock();  // never given back: the process ends
    r.seed = seed;
    r.keep = keep;
    r.exitCode = exitCode;
    powerFails(r);
}

uint64_t eventsSeen() {
    Recorder& r = recorder();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    return r.events;
}

}  // namespace power

namespace detail {

bool powerRecording() {
    Recorder& r = recorder();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    return r.on;
}

void noteOpen(int handle, const std::string& path, bool existed) {
    Recorder& r = recorder();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    const std::string native = nativePath(path);
    if (!under(r, native)) return;
    Name& name = r.names[native];
    if (!existed || name.current < 0) {
        const int object = newObject(r);
        if (!existed) {
            r.objects[static_cast<size_t>(object)].known = true;  // a new file is empty
        } else {
            name.durable = object;  // there before recording began
        }
        name.current = object;
    }
    r.handles[handle] = name.current;
}

void noteClose(int handle) {
    Recorder& r = recorder();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    if (r.on) r.handles.erase(handle);
}

void noteWrite(int handle, const void* buffer, size_t length, uint64_t offset) {
    Recorder& r = recorder();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    const int object = r.on ? objectOf(r, handle) : -1;
    if (object < 0) return;
    step(r);
    FileObject& o = r.objects[static_cast<size_t>(object)];
    if (!o.known) knowDurable(o, readWhole(handle));
    const auto* in = static_cast<const uint8_t*>(buffer);
    o.pending.push_back(Change{r.events, false, offset, std::vector<uint8_t>(in, in + length)});
}

void noteTruncate(int handle, uint64_t length) {
    Recorder& r = recorder();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    const int object = r.on ? objectOf(r, handle) : -1;
    if (object < 0) return;
    step(r);
    FileObject& o = r.objects[static_cast<size_t>(object)];
    if (!o.known) knowDurable(o, readWhole(handle));
    o.pending.push_back(Change{r.events, true, length, {}});
}

void noteFlush(int handle, bool done) {
    Recorder& r = recorder();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    const int object = r.on ? objectOf(r, handle) : -1;
    if (object < 0) return;
    if (!done) {
        step(r);
        return;
    }
    FileObject& o = r.objects[static_cast<size_t>(object)];
    o.pending.clear();
    o.known = false;  // what the file holds now is on disk
    o.durable.clear();
}

void noteDirectorySync(const std::string& directory, bool done) {
    Recorder& r = recorder();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    if (!r.on) return;
    const std::string native = nativePath(directory);
    if (native != r.root && !under(r, native)) return;
    if (!done) {
        step(r);
        return;
    }
    for (auto& [path, name] : r.names)
        if (detail::directoryOf(path) == native) name.durable = name.current;
}

void noteRemove(const std::string& path) {
    Recorder& r = recorder();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    const std::string native = nativePath(path);
    if (!under(r, native)) return;
    step(r);
    Name& name = r.names[native];
    if (name.current < 0) {
        if (!fileExists(native)) return;
        name.current = newObject(r);
        name.durable = name.current;  // there before recording began
    }
    FileObject& o = r.objects[static_cast<size_t>(name.current)];
    if (!o.known) knowDurable(o, readPath(native));
    name.current = -1;
}

}  // namespace detail

}  // namespace vdl::platform
