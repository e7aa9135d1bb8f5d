// A small widget tree whose message procedures record what they receive.
//
//   g_sRoot
//     A
//       B
//         D
//         E
//       C
//         F
//
// Each widget's procedure logs "<name>:<message>" (and the parameters of pointer messages)
// and returns the result the test has set for that widget and message (0 by default). A test
// can also hang an action on a widget, run inside its procedure.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/widget.h"

namespace widget_test {

struct Delivery {
    std::string widget;
    uint32_t message;
    int32_t x;
    int32_t y;
    bool operator==(const Delivery &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const Delivery &d)
{
    return out << d.widget << ":" << d.message << "(" << d.x << "," << d.y << ")";
}

class WidgetTree : public ::testing::Test {
protected:
    WidgetTree()
    {
        current_ = this;
        for (const char *name : {"A", "B", "C", "D", "E", "F", "G", "H"}) {
            tWidget &w = widgets_[name];
            w = tWidget{sizeof(tWidget), nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0}, Record};
            names_[&w] = name;
        }
        names_[&g_sRoot] = "root";
        g_sRoot.pfnMsgProc = Record;
        Link(&g_sRoot, {"A"});
        Link(&w("A"), {"B", "C"});
        Link(&w("B"), {"D", "E"});
        Link(&w("C"), {"F"});
    }

    ~WidgetTree() override
    {
        g_sRoot = tWidget{sizeof(tWidget), nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0}, WidgetDefaultMsgProc};
        g_pPointerWidget = nullptr;
        current_ = nullptr;
    }

    tWidget &w(const std::string &name) { return name == "root" ? g_sRoot : widgets_.at(name); }

    // Makes the named widgets the children of parent, in this order (static initialisation
    // as the application does it).
    void Link(tWidget *parent, std::initializer_list<const char *> children)
    {
        tWidget *previous = nullptr;
        for (const char *name : children) {
            tWidget &child = w(name);
            child.pParent = parent;
            child.pNext = nullptr;
            if (previous) {
                previous->pNext = &child;
            } else {
                parent->pChild = &child;
            }
            previous = &child;
        }
    }

    // The names of parent's children, following the list.
    std::vector<std::string> Children(const tWidget &parent)
    {
        std::vector<std::string> out;
        for (tWidget *c = parent.pChild; c && out.size() < 20; c = c->pNext) {
            out.push_back(names_.at(c));
        }
        return out;
    }

    // A paint for a leaf reaches that leaf alone; the first parameter tells the adds apart.
    int32_t Paint(const char *leaf, uint32_t tag)
    {
        return WidgetMessageQueueAdd(&w(leaf), WIDGET_MSG_PAINT, tag, 0, 0, 0);
    }

    std::string Name(const tWidget *widget) { return widget ? names_.at(widget) : "none"; }

    void Claim(const std::string &name, uint32_t message, int32_t result = 1) { results_[{name, message}] = result; }
    void OnMessage(const std::string &name, uint32_t message, std::function<void()> action)
    {
        actions_[{name, message}] = std::move(action);
    }

    // The widgets reached, in order (names only).
    std::vector<std::string> Reached() const
    {
        std::vector<std::string> out;
        for (const Delivery &d : log_) {
            out.push_back(d.widget);
        }
        return out;
    }

    std::vector<Delivery> log_;

private:
    static int32_t Record(tWidget *widget, uint32_t message, uint32_t p1, uint32_t p2)
    {
        WidgetTree &t = *current_;
        std::string name = t.names_.at(widget);
        t.log_.push_back({name, message, static_cast<int32_t>(p1), static_cast<int32_t>(p2)});
        auto action = t.actions_.find({name, message});
        if (action != t.actions_.end()) {
            action->second();
        }
        auto result = t.results_.find({name, message});
        return result != t.results_.end() ? result->second : 0;
    }

    static inline WidgetTree *current_ = nullptr;
    std::map<std::string, tWidget> widgets_;
    std::map<const tWidget *, std::string> names_;
    std::map<std::pair<std::string, uint32_t>, int32_t> results_;
    std::map<std::pair<std::string, uint32_t>, std::function<void()>> actions_;
};

} // namespace widget_test
