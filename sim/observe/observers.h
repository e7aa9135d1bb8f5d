// Several observers on one machine (a trace and a capture at once): the machine has one
// observer seam, this passes each fact on to every observer added, in the order added.
#pragma once

#include <vector>

#include "sim/core/observer.h"

namespace sim {

class Observers final : public Observer {
public:
    void add(Observer &observer) { list_.push_back(&observer); }
    bool empty() const { return list_.empty(); }
    // What the machine is to be given: the one observer itself when there is one (a call less
    // on every access), else this.
    Observer *seam() { return list_.size() == 1 ? list_.front() : this; }

    void access(Time t, const Device &device, uint32_t offset, uint32_t value, unsigned size, bool write) override
    {
        for (Observer *o : list_) {
            o->access(t, device, offset, value, size, write);
        }
    }
    void exception_entered(Time t, unsigned vector) override
    {
        for (Observer *o : list_) {
            o->exception_entered(t, vector);
        }
    }
    void exception_returned(Time t, unsigned vector) override
    {
        for (Observer *o : list_) {
            o->exception_returned(t, vector);
        }
    }
    void model_error(Time t, const std::string &message) override
    {
        for (Observer *o : list_) {
            o->model_error(t, message);
        }
    }
    void serial_frame(const SerialFrame &frame) override
    {
        for (Observer *o : list_) {
            o->serial_frame(frame);
        }
    }
    void i2c_transfer(const I2cTransfer &transfer) override
    {
        for (Observer *o : list_) {
            o->i2c_transfer(transfer);
        }
    }
    void pins(Time t, char port, uint32_t levels) override
    {
        for (Observer *o : list_) {
            o->pins(t, port, levels);
        }
    }
    void lines(Time t, const std::string &board, uint32_t driven_low) override
    {
        for (Observer *o : list_) {
            o->lines(t, board, driven_low);
        }
    }

private:
    std::vector<Observer *> list_;
};

} // namespace sim
