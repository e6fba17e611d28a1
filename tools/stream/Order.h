// Turns pictures in decode order into presentation order while holding no more of them than the
// stream's reordering depth.
#ifndef TAVREL_TOOLS_STREAM_ORDER_H
#define TAVREL_TOOLS_STREAM_ORDER_H

#include <functional>
#include <vector>

#include "stream/Picture.h"

namespace tool {

class ReorderBuffer {
  public:
    // Receives the pictures in presentation order; returning false stops the run.
    using Emit = std::function<bool(PictureMeta&&)>;

    explicit ReorderBuffer(Emit emit) : emit_(std::move(emit)) {}

    // Adds a picture; once more than `depth` wait, the first in presentation order leaves.
    // False once the receiver has stopped.
    bool Push(PictureMeta&& pic, size_t depth) {
        waiting_.push_back(std::move(pic));
        while (!stopped_ && waiting_.size() > depth) {
            EmitFirst();
        }
        return !stopped_;
    }
    bool Flush() {
        while (!stopped_ && !waiting_.empty()) {
            EmitFirst();
        }
        return !stopped_;
    }
    size_t waiting() const { return waiting_.size(); }

  private:
    void EmitFirst() {
        size_t best = 0;
        for (size_t i = 1; i < waiting_.size(); ++i) {
            if (waiting_[i].order < waiting_[best].order) {
                best = i;
            }
        }
        PictureMeta p = std::move(waiting_[best]);
        waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(best));
        stopped_ = !emit_(std::move(p));
    }

    Emit emit_;
    std::vector<PictureMeta> waiting_;
    bool stopped_ = false;
};

}  // namespace tool

#endif  // TAVREL_TOOLS_STREAM_ORDER_H
