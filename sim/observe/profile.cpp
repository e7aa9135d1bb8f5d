/*
 * Follows calls from the blocks the processor runs and counts cycles per call path. A path is a
 * node in a tree that only grows, and a context's stack is a list of node numbers, so current_
 * alone says where cycles() adds its count. A block must be told before its cycles, or they go to
 * the path before it.
 */
#include "sim/observe/profile.h"

#include <algorithm>

namespace sim {

Profile::Profile(const FunctionNames &functions) : functions_(functions)
{
    nodes_.push_back(Node{kRoot, kNoSymbol});
    node_cycles_.push_back(0);
    restart_stacks();
}

void Profile::start()
{
    // The nodes stay, as the live stacks and children_ hold their numbers.
    std::fill(node_cycles_.begin(), node_cycles_.end(), 0);
    total_ = 0;
    gathering_ = true;
}

void Profile::restart_stacks()
{
    contexts_.assign(1, Context{});
    current_ = kRoot;
}

uint32_t Profile::function_of(uint32_t address)
{
    auto [it, added] = function_cache_.try_emplace(address, kNoSymbol);
    if (added) {
        it->second = functions_.index_at(address);
    }
    return it->second;
}

uint32_t Profile::child(uint32_t parent, uint32_t function)
{
    // Parent in the upper half, function in the lower: parent 3 and function 5 give 0x300000005,
    // so no two pairs share a key.
    uint64_t key = uint64_t{parent} << 32 | function;
    auto [it, added] = children_.try_emplace(key, 0);
    if (added) {
        it->second = static_cast<uint32_t>(nodes_.size());
        nodes_.push_back(Node{parent, function});
        node_cycles_.push_back(0);
    }
    return it->second;
}

void Profile::call(uint32_t function)
{
    Context &c = contexts_.back();
    current_ = child(c.nodes.empty() ? kRoot : c.nodes.back(), function);
    c.nodes.push_back(current_);
}

void Profile::block(uint32_t address)
{
    uint32_t function = function_of(address);
    Context &c = contexts_.back();
    if (c.nodes.empty()) {
        call(function);
        return;
    }
    if (nodes_[c.nodes.back()].function == function) {
        return; // on in the same function (its loops; recursion shows as one frame)
    }
    // Tested before the search below, so a call to a function already on the stack adds a frame:
    // A;B becomes A;B;A.
    if (function != kNoSymbol && functions_.start(function) == address) {
        call(function);
        return;
    }
    // The innermost frame was compared above, so the search starts one further out: with
    // main;SaveBitmap;f_write and a block inside main, i goes 1, 0 and the stack is cut to main.
    for (size_t i = c.nodes.size() - 1; i-- > 0;) {
        if (nodes_[c.nodes[i]].function == function) {
            c.nodes.resize(i + 1); // back in a caller: what it called has returned
            current_ = c.nodes.back();
            return;
        }
    }
    c.nodes.pop_back(); // reached by a jump: instead of the innermost frame
    call(function);
}

void Profile::exception_entered(unsigned, uint32_t handler)
{
    contexts_.push_back(Context{});
    call(function_of(handler));
}

void Profile::exception_returned()
{
    // The thread's context stays, so back() is valid even for a return without an entry.
    if (contexts_.size() > 1) {
        contexts_.pop_back();
    }
    const Context &c = contexts_.back();
    current_ = c.nodes.empty() ? kRoot : c.nodes.back();
}

std::string Profile::collapsed() const
{
    std::vector<std::string> lines;
    std::vector<uint32_t> path;
    for (uint32_t node = 0; node < nodes_.size(); ++node) {
        if (node_cycles_[node] == 0) {
            continue;
        }
        path.clear();
        for (uint32_t n = node; n != kRoot; n = nodes_[n].parent) {
            path.push_back(nodes_[n].function);
        }
        std::string line;
        for (size_t i = path.size(); i-- > 0;) {
            line += path[i] == kNoSymbol ? std::string("[no symbol]") : functions_.name(path[i]);
            if (i != 0) {
                line.push_back(';');
            }
        }
        if (path.empty()) {
            line = "[no symbol]"; // charged before the first block ran
        }
        lines.push_back(line + " " + std::to_string(node_cycles_[node]));
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string &line : lines) {
        text += line;
        text.push_back('\n');
    }
    return text;
}

} // namespace sim
