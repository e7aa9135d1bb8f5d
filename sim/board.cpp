#include "sim/board.h"

#include <stdexcept>

#include "sim/pc_processor.h"

namespace sim {

Board::Board(const BoardConfig &config) : Machine(config)
{
    auto pc = std::make_unique<PcProcessor>(*this);
    pc_ = pc.get();
    processor_ = std::move(pc);
}


Board::~Board() = default;

void Board::start(const tVectorEntry *vectors)
{
    if (pc_ != nullptr) {
        // Set before the reset, so that the reset finds its entry in this table.
        pc_->set_vectors(vectors);
    }
    processor_->reset();
}

void Board::run_for(Time span)
{
    Time end = now() + span;
    processor_->run_until(end);
    // After a halt, or when no job is under way, the models run on to the end of the span.
    if (now() < end) {
        scheduler().advance_to(end);
    }
}

bool Board::call(std::function<void()> job, Time limit, const tVectorEntry *vectors)
{
    if (pc_ == nullptr) {
        throw std::logic_error("Board::call runs PC firmware functions; the Arm processor is fitted");
    }
    return pc_->call(std::move(job), limit, vectors);
}

} // namespace sim
