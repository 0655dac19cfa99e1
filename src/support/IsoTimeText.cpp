/*
 * Checks the length first, then accepts only ASCII digits and the four separators, so any other
 * byte makes the text implausible.
 */
#include "IsoTimeText.h"

bool IsoTimeText::plausible(const std::string& text)
{
    if (text.empty() || text.size() > kMaxLength)
        return false;
    for (char c : text)
        if (!(c >= '0' && c <= '9') && c != '-' && c != ':' && c != '.' && c != 'T')
            return false;
    return true;
}
