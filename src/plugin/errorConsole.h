#pragma once
#include <streambuf>
#include <vector>

// A character sink for text that libraries write to an output stream (the
// display back-ends point their error streams at it): each completed line
// becomes one framework log record "Err Console" followed by the line.
class errorConsole : public std::streambuf {
protected:
    int overflow(int c) override;
    int sync() override;

private:
    void record();
    std::vector<char> text_;
};
