/*
 * Answers a page-function lookup with a PagePrinter that prints its calls; an empty name gets
 * null.
 */
#include "HostBrowser.h"

#include <boost/make_shared.hpp>

#include "PagePrinter.h"

FB::JSObjectPtr HostBrowser::getPageFunction(const std::string& name)
{
    if (name.empty())
        return FB::JSObjectPtr();
    return boost::make_shared<PagePrinter>(shared_from_this(), PagePrinter::Function, name, "");
}
