/*
 * A new document only clears the modified flag and always succeeds.
 */
#include "doc.h"

bool CZelViewDoc::OnNewDocument()
{
    modified_ = false;
    return true;
}
