// A record between two guard zones, for checking that a call writes (and, under
// AddressSanitizer, reads) nothing outside the records it was given. Under AddressSanitizer the
// zones are poisoned, so any access to them stops the program at once; otherwise their pattern is
// compared after the call.
#ifndef TAVREL_TESTING_GUARDED_H
#define TAVREL_TESTING_GUARDED_H

#include <cstddef>
#include <cstring>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#define TAVREL_GUARD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVREL_GUARD_ASAN 1
#endif
#endif
#ifdef TAVREL_GUARD_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace tavrel_check {

constexpr unsigned char kGuard = 0xA5;

template <typename T>
class Guarded {
  public:
    Guarded() {
        std::memset(block_->pre, kGuard, sizeof(block_->pre));
        std::memset(block_->post, kGuard, sizeof(block_->post));
        std::memset(&block_->rec, 0, sizeof(T));
#ifdef TAVREL_GUARD_ASAN
        ASAN_POISON_MEMORY_REGION(block_->pre, sizeof(block_->pre));
        ASAN_POISON_MEMORY_REGION(block_->post, sizeof(block_->post));
#endif
    }
    ~Guarded() {
#ifdef TAVREL_GUARD_ASAN
        ASAN_UNPOISON_MEMORY_REGION(block_->pre, sizeof(block_->pre));
        ASAN_UNPOISON_MEMORY_REGION(block_->post, sizeof(block_->post));
#endif
    }
    T* get() {
        return &block_->rec;
    }
    T& operator*() {
        return block_->rec;
    }
    T* operator->() {
        return &block_->rec;
    }
    bool Intact() const {
#ifdef TAVREL_GUARD_ASAN
        return true;
#else
        for (size_t i = 0; i < sizeof(block_->pre); ++i) {
            if (block_->pre[i] != kGuard || block_->post[i] != kGuard) {
                return false;
            }
        }
        return true;
#endif
    }

  private:
    struct Block {
        alignas(16) unsigned char pre[64];
        T rec;
        alignas(16) unsigned char post[64];
    };
    std::unique_ptr<Block> block_ = std::make_unique<Block>();
};

}  // namespace tavrel_check

#endif  // TAVREL_TESTING_GUARDED_H
