/*
 * Buffers characters written through the stream until a line end or a flush, then logs the
 * buffered text as one info record and starts a new line.
 */
#include "errorConsole.h"

#include <string>

#include "FrameworkLog.h"

int errorConsole::overflow(int c)
{
    if (c == traits_type::eof())
        return 0;
    text_.push_back(static_cast<char>(c));
    if (c == '\n')
        record();
    return c;
}

int errorConsole::sync()
{
    // A flush with nothing buffered still logs a record with an empty line.
    record();
    return 0;
}

void errorConsole::record()
{
    // The record keeps the line without its line end.
    std::string line(text_.begin(), text_.end());
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    FBLOG_INFO("Err Console" << line);
    text_.clear();
}
