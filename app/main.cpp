#include "app/ListJob.h"
#include "app/StartUp.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    // Without arguments Kolvex is the window; with them, the command-line job.
    if (argc < 2)
        return StartUp::runWindow(argc, argv);
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Kolvex"));
    QCoreApplication::setApplicationName(QStringLiteral("Kolvex"));
    return ListJob::run(QCoreApplication::arguments());
}
