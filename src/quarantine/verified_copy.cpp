/*
 * Copies a file through a fixed pool of slots that pass between threads, so memory stays bounded
 * whatever the file's size. On the caller's thread, copy() takes a free slot, fills and transforms
 * it, and submits it to the writer and the piece hashers. The writer hands it on to the verifier,
 * and the last stage to see a slot returns it to the pool. The whole digest follows the writer
 * through the target or, without a target, takes the slots. The first error stops the intake;
 * finish_writes() must precede setting the size, and finish() must precede reading the digests.
 */
#include "quarantine/verified_copy.h"
#include "utils/sha256.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using file_ops::Error;
using file_ops::File;

namespace verified_copy {
namespace {

// A piece is 16 whole blocks and a block 1024 whole keys. Blocks therefore never straddle two
// pieces, and the key starts afresh at each block, so a block can be transformed without its
// neighbours.
static_assert(PIECE % BLOCK == 0 && BLOCK % KEY_SIZE == 0);

bool all_zero(const char* p, qint64 n)
{
    // Comparing the buffer with itself one byte further on shows that each byte equals the next,
    // so a zero first byte makes them all zero. With n = 1 the comparison covers no bytes and the
    // first test decides.
    return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, static_cast<size_t>(n - 1)) == 0);
}

// XOR with the key, which repeats every KEY_SIZE bytes from the start of the
// block, from `from` into `to` (the same buffer or another of the same size).
void xor_block(char* to, const char* from, qint64 n, const QByteArray& key)
{
    // The key must hold at least KEY_SIZE bytes, as they are copied without a check. Going through
    // memcpy lets the loop work on eight bytes at a time whatever the alignment of the buffers.
    quint64 words[KEY_SIZE / 8];
    std::memcpy(words, key.constData(), KEY_SIZE);
    qint64 i = 0;
    for (; i + KEY_SIZE <= n; i += KEY_SIZE) {
        for (int j = 0; j < KEY_SIZE / 8; ++j) {
            quint64 w;
            std::memcpy(&w, from + i + 8 * j, 8);
            w ^= words[j];
            std::memcpy(to + i + 8 * j, &w, 8);
        }
    }
    // The tail of a short last block. The loop above stops at a multiple of 64, so the key goes on
    // from its first byte: with n = 100, bytes 64 to 99 use key bytes 0 to 35.
    for (; i < n; ++i)
        to[i] = static_cast<char>(from[i] ^ key.at(static_cast<qsizetype>(i % KEY_SIZE)));
}

QByteArray digest_of(const char* data, qint64 size)
{
    Sha256 hash;
    hash.add(QByteArrayView(data, size));
    // The raw 32 bytes, not the 64 hex characters: the piece digest hashes these, so changing the
    // form would change every piece digest.
    return QByteArray::fromHex(hash.hex_result());
}

// One piece on its way through the stages.
struct Slot {
    std::vector<char> plain; // the original's bytes
    std::vector<char> coded; // the bytes written, when they differ
    std::vector<bool> hole; // per block: all zeros, written as a hole
    // Points into `plain` or `coded` of the same slot. Where `hole` is set, the bytes here may be
    // left over from an earlier piece.
    const char* out = nullptr;
    qint64 index = 0;
    qint64 offset = 0;
    qint64 size = 0;
    // Guarded by the pipeline's mutex. The writer and the verifier count as one user, since the
    // first passes its share to the second.
    int users = 0; // stages still to see it
};

// A queue that a stage takes from in order until it is closed and empty.
struct Queue {
    std::deque<Slot*> waiting;
    bool closed = false;
    std::condition_variable changed;
};

class Pipeline {
public:
    Pipeline(File* to, const Options& options)
        : to_(to)
        , options_(options)
    {
        // Half the hardware threads, from 1 to 4: 8 threads give 4 hashers, and an unknown count,
        // reported as 0, gives 1. The pool is then 4 + 4 = 8 slots, or 8 MiB of plain bytes.
        const int pieces = options.piece_digest
            ? std::clamp(static_cast<int>(std::thread::hardware_concurrency()) / 2, 1, 4)
            : 0;
        for (int i = 0; i < POOL + pieces; ++i) {
            auto slot = std::make_unique<Slot>();
            slot->plain.resize(static_cast<size_t>(PIECE));
            if (options.transform == Transform::Encode && to)
                slot->coded.resize(static_cast<size_t>(PIECE));
            slot->hole.resize(static_cast<size_t>(PIECE / BLOCK));
            free_.push_back(slot.get());
            slots_.push_back(std::move(slot));
        }
        // Starts as true and is cleared by the first mismatch, so an empty file counts as read
        // back. It is set before the verifier starts.
        read_back_ = to != nullptr;
        if (to) {
            writer_ = std::thread([this] { writer(); });
            verifier_ = std::thread([this] { verifier(); });
        }
        if (options.whole_digest)
            hashers_.emplace_back([this] { to_ ? whole_reader() : whole_hasher(); });
        for (int i = 0; i < pieces; ++i)
            hashers_.emplace_back([this] { piece_hasher(); });
    }
    // Joins the threads on every way out of copy(), as destroying a thread that is still joinable
    // ends the process.
    ~Pipeline() { finish(); }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // A free slot; none once a stage has failed.
    Slot* take()
    {
        std::unique_lock lock(mutex_);
        // Waiting here is what holds the reader back when the stages are slower than the input.
        // fail() wakes it too, or a failed copy could wait for a slot in vain.
        freed_.wait(lock, [this] { return !free_.empty() || !error_.ok(); });
        if (!error_.ok())
            return nullptr;
        Slot* slot = free_.back();
        free_.pop_back();
        return slot;
    }
    void give_back(Slot* slot)
    {
        const std::lock_guard lock(mutex_);
        free_.push_back(slot);
    }

    // The slot filled (plain, holes, out, size) goes to every stage.
    void submit(Slot* slot)
    {
        // Held across all the pushes: a quick stage could otherwise release the slot and bring
        // `users` to zero before the next stage had been counted.
        const std::lock_guard lock(mutex_);
        slot->index = next_index_++;
        slot->users = 0;
        if (to_)
            push(write_, slot);
        // Only without a target. With one, whole_reader() reads the target and needs no slot, so
        // the slowest hash does not hold up the pool.
        if (options_.whole_digest && !to_)
            push(whole_, slot);
        if (options_.piece_digest) {
            // Makes room for this index before a hasher can see the slot. Hashers finish in any
            // order, and the index puts each digest in its place.
            digests_.resize(static_cast<size_t>(next_index_));
            push(pieces_, slot);
        }
        if (slot->users == 0)
            free_.push_back(slot);
    }

    // Keeps the first error and ignores later ones, which are often consequences of it. Slots
    // already queued still pass through the stages, without further writes or comparisons, so that
    // each is released.
    void fail(const Error& e)
    {
        {
            const std::lock_guard lock(mutex_);
            if (error_.ok())
                error_ = e;
        }
        freed_.notify_all();
        progress_.notify_all();
    }

    // No more input: waits for the writes and their reading back to end.
    void finish_writes()
    {
        {
            const std::lock_guard lock(mutex_);
            // The verifier's queue is left out: the writer closes it after its last piece, as
            // closing it here could let the verifier end with pieces still to come.
            for (Queue* q : {&write_, &whole_, &pieces_}) {
                q->closed = true;
                q->changed.notify_all();
            }
        }
        for (std::thread* t : {&writer_, &verifier_})
            if (t->joinable())
                t->join();
    }
    // Waits for every stage to end.
    void finish()
    {
        // May run twice, from copy() and then from the destructor. The joinable() tests make the
        // second call do nothing.
        finish_writes();
        for (std::thread& t : hashers_)
            if (t.joinable())
                t.join();
    }

    Error error() const { return error_; }
    bool read_back() const { return read_back_; }
    QByteArray whole_digest() { return whole_hash_.hex_result(); }
    QByteArray piece_digest() const
    {
        Sha256 root;
        for (const QByteArray& d : digests_)
            root.add(d);
        return root.hex_result();
    }

private:
    // Pieces in the pool beyond one per piece hasher: enough for the stages
    // to run side by side.
    static constexpr int POOL = 4;

    Slot* next(Queue& queue)
    {
        std::unique_lock lock(mutex_);
        // A closed queue is still emptied first, so null means that no piece is left and none will
        // come.
        queue.changed.wait(lock, [&] { return !queue.waiting.empty() || queue.closed; });
        if (queue.waiting.empty())
            return nullptr;
        Slot* slot = queue.waiting.front();
        queue.waiting.pop_front();
        return slot;
    }
    bool failed()
    {
        const std::lock_guard lock(mutex_);
        return !error_.ok();
    }
    // With the mutex held.
    void push(Queue& queue, Slot* slot)
    {
        queue.waiting.push_back(slot);
        ++slot->users;
        queue.changed.notify_one();
    }
    void release(Slot* slot)
    {
        const std::lock_guard lock(mutex_);
        // One notification is enough, since only the thread running copy() waits for free slots.
        if (--slot->users == 0) {
            free_.push_back(slot);
            freed_.notify_one();
        }
    }

    // Each run of blocks that are not holes in one write.
    void writer()
    {
        while (Slot* slot = next(write_)) {
            if (!failed()) {
                // Rounded up to take in a short last block: 200000 bytes are 4 blocks. If only
                // block 1 is a hole, the writes are bytes 0 to 65535 and 131072 to 199999.
                const qint64 blocks = (slot->size + BLOCK - 1) / BLOCK;
                for (qint64 i = 0; i < blocks;) {
                    if (slot->hole[static_cast<size_t>(i)]) {
                        ++i;
                        continue;
                    }
                    qint64 j = i;
                    while (j < blocks && !slot->hole[static_cast<size_t>(j)])
                        ++j;
                    const qint64 b = i * BLOCK, n = std::min(j * BLOCK, slot->size) - b;
                    if (const Error e = file_ops::write_at(*to_, slot->offset + b, slot->out + b, n); !e.ok()) {
                        fail(e);
                        break;
                    }
                    i = j;
                }
            }
            {
                const std::lock_guard lock(mutex_);
                // Moves on after a failed write too, but fail() has set the error by then, and
                // whole_reader() looks at the error before it uses this mark.
                written_end_ = slot->offset + slot->size;
                verify_.waiting.push_back(slot);
                verify_.changed.notify_one();
            }
            progress_.notify_all();
        }
        {
            const std::lock_guard lock(mutex_);
            writes_done_ = true;
            verify_.closed = true;
            verify_.changed.notify_all();
        }
        progress_.notify_all();
    }

    // Reads each piece back as soon as it is written and compares.
    void verifier()
    {
        std::vector<char> back(static_cast<size_t>(PIECE));
        while (Slot* slot = next(verify_)) {
            if (!failed() && read_back_) {
                qint64 got = 0;
                if (const Error e = file_ops::read_at(*to_, slot->offset, back.data(), slot->size, got); !e.ok()) {
                    fail(e);
                } else {
                    // A hole at the end reads short until the size is set.
                    std::memset(back.data() + got, 0, static_cast<size_t>(slot->size - got));
                    for (qint64 b = 0, i = 0; b < slot->size && read_back_; b += BLOCK, ++i) {
                        const qint64 n = std::min(BLOCK, slot->size - b);
                        // A hole must read as zeros and is not compared with `out`, where nothing
                        // was stored for it. A mismatch clears read_back_ but sets no error, so a
                        // caller has to look at both.
                        read_back_ = slot->hole[static_cast<size_t>(i)]
                            ? all_zero(back.data() + b, n)
                            : std::memcmp(back.data() + b, slot->out + b, static_cast<size_t>(n)) == 0;
                    }
                    file_ops::start_writeback(*to_, slot->offset, slot->size);
                }
            }
            release(slot);
        }
    }

    void whole_hasher()
    {
        while (Slot* slot = next(whole_)) {
            // One thread takes the queue in the order of submission, which a running hash of the
            // whole file depends on.
            whole_hash_.add(QByteArrayView(slot->plain.data(), slot->size));
            release(slot);
        }
    }

    // The whole digest of `to` as written: each piece read back once the
    // writer is past it, made plain as a restore makes it, and hashed.
    void whole_reader()
    {
        std::vector<char> plain(static_cast<size_t>(PIECE));
        for (qint64 at = 0;;) {
            qint64 n = 0;
            {
                std::unique_lock lock(mutex_);
                // Waits for a full piece or the end of the writes. For 2.5 MiB it reads 1, 1 and
                // then 0.5 MiB, the last only once writes_done_ is set; the next round finds n = 0
                // and ends.
                progress_.wait(lock, [&] { return writes_done_ || written_end_ >= at + PIECE || !error_.ok(); });
                if (!error_.ok())
                    return;
                n = std::min(PIECE, written_end_ - at);
            }
            if (n <= 0)
                return;
            qint64 got = 0;
            if (const Error e = file_ops::read_at(*to_, at, plain.data(), n, got); !e.ok()) {
                fail(e);
                return;
            }
            std::memset(plain.data() + got, 0, static_cast<size_t>(n - got)); // a hole at the end
            // Only an encoded target needs undoing; after Decode or None it already holds the
            // plain bytes. Blocks of zeros are skipped because the encoder left them as holes.
            if (options_.transform == Transform::Encode)
                for (qint64 b = 0; b < n; b += BLOCK)
                    if (!all_zero(plain.data() + b, std::min(BLOCK, n - b)))
                        xor_block(plain.data() + b, plain.data() + b, std::min(BLOCK, n - b), options_.key);
            whole_hash_.add(QByteArrayView(plain.data(), n));
            at += n;
        }
    }

    void piece_hasher()
    {
        while (Slot* slot = next(pieces_)) {
            // Hashed outside the lock, so that several hashers can work at the same time; only
            // storing the result needs the mutex.
            QByteArray d = digest_of(slot->plain.data(), slot->size);
            {
                const std::lock_guard lock(mutex_);
                digests_[static_cast<size_t>(slot->index)] = std::move(d);
            }
            release(slot);
        }
    }

    File* to_;
    const Options options_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<Slot*> free_;
    Queue write_, verify_, whole_, pieces_;
    std::condition_variable progress_; // the writer's
    qint64 written_end_ = 0;
    bool writes_done_ = false;
    qint64 next_index_ = 0;
    Error error_;
    bool read_back_ = false; // the verifier's own until the threads end
    Sha256 whole_hash_; // the whole hasher's own until the threads end
    std::vector<QByteArray> digests_;
    // Last: started once the rest exists.
    std::thread writer_;
    std::thread verifier_;
    std::vector<std::thread> hashers_;
};

} // namespace

Error read_full(File& file, char* buffer, qint64 max, qint64& got)
{
    got = 0;
    // A single read may return less than was asked for, and only a read of 0 bytes means the end.
    // Every piece but the last is therefore full, which keeps blocks and piece digests at fixed
    // offsets.
    while (got < max) {
        qint64 n = 0;
        if (const Error e = file_ops::read(file, buffer + got, max - got, n); !e.ok())
            return e;
        if (n == 0)
            break;
        got += n;
    }
    return Error::none();
}

Result copy(File& from, File* to, const Options& options)
{
    Result result;
    Pipeline pipeline(to, options);
    qint64 offset = 0;
    Error read_error;
    while (Slot* slot = pipeline.take()) {
        qint64 got = 0;
        if (const Error e = read_full(from, slot->plain.data(), PIECE, got); !e.ok()) {
            pipeline.give_back(slot);
            read_error = e;
            break;
        }
        if (got <= 0) {
            pipeline.give_back(slot);
            break;
        }
        char* data = slot->plain.data();
        // Judged on the input before any transform. For Decode these are the stored bytes, where a
        // block of zeros stands for itself and must not meet the key.
        for (qint64 b = 0, i = 0; b < got; b += BLOCK, ++i)
            slot->hole[static_cast<size_t>(i)] = all_zero(data + b, std::min(BLOCK, got - b));
        // `out` holds the bytes to write; `plain` ends as the original bytes.
        slot->out = data;
        // Encode needs a second buffer because the piece hashers read `plain` while the encoded
        // bytes are written. Without a target nothing is encoded and only the digests are made.
        if (options.transform == Transform::Encode && to) {
            for (qint64 b = 0, i = 0; b < got; b += BLOCK, ++i)
                if (!slot->hole[static_cast<size_t>(i)])
                    xor_block(slot->coded.data() + b, data + b, std::min(BLOCK, got - b), options.key);
            slot->out = slot->coded.data();
        } else if (options.transform == Transform::Decode) {
            // Decoded in place, since the bytes to write and the bytes to hash are the same. This
            // also runs without a target, so a stored item can be hashed as its original without
            // being written out.
            for (qint64 b = 0, i = 0; b < got; b += BLOCK, ++i)
                if (!slot->hole[static_cast<size_t>(i)])
                    xor_block(data + b, data + b, std::min(BLOCK, got - b), options.key);
        }
        slot->offset = offset;
        slot->size = got;
        pipeline.submit(slot);
        offset += got;
    }
    pipeline.finish_writes();
    result.error = !read_error.ok() ? read_error : pipeline.error();
    // A hole at the end was never written, so the size must be set for the file to reach its full
    // length. It comes before after_writes so that a sync there covers the size as well.
    if (result.error.ok() && to)
        result.error = file_ops::set_size(*to, offset);
    // Called without a target too, but not after an error.
    if (result.error.ok() && options.after_writes)
        result.error = options.after_writes();
    // Tells whole_reader() to stop, which would otherwise read and hash the rest of a copy that is
    // already lost.
    if (!result.error.ok())
        pipeline.fail(result.error);
    pipeline.finish();
    // Looks again, because the whole digest's own reading may have failed after the writes were
    // done.
    if (result.error.ok())
        result.error = pipeline.error();
    // After an error the digests stay empty, `bytes` 0 and `read_back` false, so a partial copy
    // cannot pass for a complete one.
    if (!result.error.ok())
        return result;
    result.read_back = pipeline.read_back();
    result.bytes = offset;
    if (options.whole_digest)
        result.sha256 = pipeline.whole_digest();
    if (options.piece_digest)
        result.piece_sha256 = pipeline.piece_digest();
    return result;
}

} // namespace verified_copy
