// The catalogue rows of the HTTP makes and of the ids that build nothing.
#include "CatalogueRow.h"

namespace {

// The ids between the catalogue's ranges build no make, whatever the codec.
void addBoundaryRows(std::vector<CatalogueRow>& rows)
{
    for (int id : {999, 90000, 100000, 101000}) {
        CatalogueRow row;
        row.id = id;
        row.codec = "H264";
        row.builds = false;
        rows.push_back(row);
    }
}

}  // namespace

std::vector<CatalogueRow> httpMakeRows()
{
    std::vector<CatalogueRow> rows;
    addBoundaryRows(rows);
    return rows;
}
