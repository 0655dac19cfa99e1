// The catalogue rows of the RTSP makes, encoders and the stream server.
#include "CatalogueRow.h"

std::vector<CatalogueRow> rtspMakeRows()
{
    return {};
}
