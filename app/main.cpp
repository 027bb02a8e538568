#include "app/ListJob.h"
#include "app/StartUp.h"
#include "base/NameText.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    // Without arguments Kolvex is the window; with them, the command-line job.
    if (argc < 2)
        return StartUp::runWindow(argc, argv);
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Kolvex"));
    QCoreApplication::setApplicationName(QStringLiteral("Kolvex"));
    // Qt's own list of arguments is text that names which are not UTF-8 do not survive; their
    // NameText does, and gives the paths back byte for byte.
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << NameText::fromBytes(argv[i]);
    return ListJob::run(args);
}
