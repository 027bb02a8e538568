#include "commands/CreateList.h"

#include "base/Failure.h"
#include "base/LocalZone.h"
#include "base/NameText.h"
#include "base/OutputFile.h"
#include "base/ProgramPaths.h"
#include "base/SharedState.h"
#include "commands/FileChoice.h"
#include "commands/Prompts.h"
#include "commands/VolumeName.h"
#include "parallel/Pool.h"
#include "report/CsvWriter.h"
#include "report/Viewer.h"
#include "report/WorkbookWriter.h"
#include "report/XlsReport.h"
#include "scan/FileList.h"
#include "scan/FolderWalker.h"
#include "scan/ScanError.h"

#include <QFile>
#include <QTimeZone>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <utility>

// Passes every file on to the front end's viewer and keeps what it could not show.
class CreateListRun::ShownViewer final : public Viewer
{
public:
    ShownViewer(Viewer &inner, QList<QPair<QByteArray, QString>> &notShown)
        : m_inner(inner), m_notShown(notShown)
    {
    }
    void open(const QByteArray &path) override
    {
        m_inner.open(path);
        told(path);
    }
    void openText(const QByteArray &path) override
    {
        m_inner.openText(path);
        told(path);
    }
    QString failure() const override { return m_failure; }

private:
    void told(const QByteArray &path)
    {
        m_failure = m_inner.failure();
        if (!m_failure.isEmpty())
            m_notShown.append({path, m_failure});
    }

    Viewer &m_inner;
    QList<QPair<QByteArray, QString>> &m_notShown;
    QString m_failure;
};

namespace {
// Running out of memory names what could not be done; `what` is the file being written.
QString outOfMemoryText(const QString &what)
{
    return QStringLiteral("メモリが足りないため、%1 を書き込めません。").arg(what);
}

QString failureText(const std::exception &e, const QString &what)
{
    if (dynamic_cast<const std::bad_alloc *>(&e))
        return outOfMemoryText(what);
    if (const auto *o = dynamic_cast<const OutputError *>(&e))
        return QStringLiteral("書き込めません: ") + o->text();
    if (const auto *f = dynamic_cast<const Failure *>(&e))
        return f->text();
    return QString::fromLocal8Bit(e.what());
}

// The user's Kolvex folder for a new name, made when missing; a folder that cannot be made
// fails the file with the folder's name and the reason.
QString kolvexFolder()
{
    try {
        return ProgramPaths::ensureUserFolder();
    } catch (const OutputError &e) {
        throw Failure(0, QStringLiteral("Kolvex フォルダを作れません: ") + e.text());
    }
}

} // namespace

CreateListRun::CreateListRun(SharedState &state, FileList &list, XlsReport &report,
                             parallel::Pool &workers, Prompts &prompts, RunFeedback &feedback,
                             Viewer &viewer, YieldCallback yield)
    : volumeLabelOf(GetVol), volumeFactsOf(::volumeFactsOf), m_state(state), m_list(list),
      m_report(report), m_workers(workers), m_prompts(prompts), m_feedback(feedback),
      m_viewer(std::make_unique<ShownViewer>(viewer, m_result.notShown)), m_yield(std::move(yield))
{
}

CreateListRun::~CreateListRun() = default;

CreateListRun::Result CreateListRun::run(const QByteArray &startFolder)
{
    m_result = Result();
    try {
        try {
            runSteps(startFolder);
        } catch (const std::bad_alloc &) {
            // Whatever ran out of memory, the run ends like any failure, and says so.
            throw Failure(0, QStringLiteral("メモリが足りないため、フォルダ %1 の一覧を"
                                            "作れません。")
                                 .arg(NameText::fromBytes(startFolder)));
        }
    } catch (...) {
        if (m_report.ErrorCode() != 0)
            m_feedback.setProgressVisible(false);
        m_feedback.setToolbarIdle();
        m_feedback.setArrowCursor();
        throw;
    }
    return m_result;
}

std::vector<OutputRequest> CreateListRun::outputsFromOptions(const Options &options)
{
    OutputRequest request;
    request.format = options.csv ? OutputRequest::Format::Csv : OutputRequest::Format::Workbook;
    request.asked = options.csv;
    return {request};
}

void CreateListRun::runSteps(const QByteArray &startFolder)
{
    m_list.ResetList();
    m_state.VolumeLabel.clear();
    m_state.OutputPath.clear();

    // The files the person names are asked for first: Cancel ends the run before anything is
    // shown.
    std::vector<OutputRequest> files =
        outputs.empty() ? outputsFromOptions(m_state.options) : outputs;
    for (OutputRequest &request : files) {
        if (!request.asked)
            continue;
        const QString proposal = !csvProposal.isEmpty()
                                     ? csvProposal
                                     : ProgramPaths::proposedName(ProgramPaths::userFolder());
        const bool csv = request.format == OutputRequest::Format::Csv;
        if (!AskSaveFile(m_prompts, m_state.options, m_state.OutputPath, proposal,
                         csv ? QStringLiteral(".csv") : QStringLiteral(".xlsx"))) {
            m_result.cancelled = true;
            return;
        }
        request.path = m_state.OutputPath;
    }

    m_feedback.setStatusText(QStringLiteral("ファイルリストを作成中です。"));
    settleLabel(startFolder);

    // The first CSV file with a name, or else the first book of one heading, is begun now,
    // while the walk goes on: when it ends, most of the file or the sheet is written.
    std::unique_ptr<CsvStream> stream;
    std::unique_ptr<WorkbookStream> bookStream;
    bool books = false;
    for (const OutputRequest &request : files)
        books = books || request.format == OutputRequest::Format::Workbook;
    for (const OutputRequest &request : files) {
        if (request.format != OutputRequest::Format::Csv)
            continue;
        if (!request.path.isEmpty())
            stream = std::make_unique<CsvStream>(m_list, request.path, m_state.VolumeLabel,
                                                 encoding, OutputFile::Claim::Named, m_workers);
        break;
    }
    if (!stream && books && m_state.options.oneTitle)
        bookStream = std::make_unique<WorkbookStream>(
            m_report, m_list, templatePath.isEmpty() ? ProgramPaths::templatePath() : templatePath,
            m_state.VolumeLabel, m_workers);
    // Handed to the first book's writer; gone with this call.
    m_bookStream = bookStream.get();
    struct Forget
    {
        WorkbookStream *&stream;
        ~Forget() { stream = nullptr; }
    } forget{m_bookStream};

    noteWalkStart(startFolder);
    FolderWalker walker(m_list, m_state.options, m_feedback, m_yield);
    walker.setWorkers(m_workers);
    walker.ScanFolder(1, startFolder);
    m_result.unreadable = walker.unreadableFolders();
    if (failOnUnreadableStart && walker.startError() != 0)
        throw ScanError(QStringLiteral("フォルダを読めません: ") +
                        NameText::fromBytes(startFolder) + QStringLiteral(" (") +
                        systemReason(walker.startError()) + QLatin1Char(')'));
    m_feedback.setStatusText(QStringLiteral("ディレクトリ検索が終了しました。"));

    // The stream was begun for the first CSV file, and only that one takes it.
    CsvStream *streamed = stream.get();
    for (const OutputRequest &request : files) {
        if (request.format == OutputRequest::Format::Csv) {
            writeCsv(request, std::exchange(streamed, nullptr));
            continue;
        }
        m_feedback.setToolbarWriting();
        writeWorkbooks(request);
        m_feedback.setToolbarIdle();
    }
    m_feedback.setArrowCursor();
}

void CreateListRun::noteWalkStart(const QByteArray &startFolder)
{
    m_facts = ListFacts();
    m_facts.startFolder = NameText::fromBytes(startFolder);
    m_facts.walkStarted =
        QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), QTimeZone::utc());
    m_facts.depth = m_state.options.Nest;
    m_facts.pattern = m_state.FilePattern;
    m_facts.folderRows = m_state.options.listsFolders();
    if (volumeFactsOf)
        m_facts.volume = volumeFactsOf(startFolder);
    m_facts.zone = localZoneAt(m_facts.walkStarted.toSecsSinceEpoch());
}

void CreateListRun::settleLabel(const QByteArray &startFolder)
{
    if (givenLabel) {
        m_state.VolumeLabel = *givenLabel;
        return;
    }
    m_state.VolumeLabel = volumeLabelOf ? volumeLabelOf(startFolder) : QString();
    if (!m_state.VolumeLabel.isEmpty())
        return;
    if (m_state.options.label) {
        const QString before = m_state.VolumeLabel;
        m_state.VolumeLabel = NameText::fromBytes(startFolder);
        m_prompts.volumeLabel(m_state.VolumeLabel, before);
    } else {
        m_state.VolumeLabel = NameText::fromBytes(startFolder);
    }
}

void CreateListRun::failed(OutputResult &result, const std::exception &e, const QString &what)
{
    if (!eachFileTried) {
        // Whatever ran out of memory, the text names the file.
        if (dynamic_cast<const std::bad_alloc *>(&e))
            throw Failure(0, outOfMemoryText(what));
        throw; // the failure being handled
    }
    result.error = failureText(e, what);
    m_result.outputs.push_back(result);
}

void CreateListRun::writeCsv(const OutputRequest &request, CsvStream *stream)
{
    OutputResult result;
    result.format = OutputRequest::Format::Csv;
    result.requested = request.path;
    try {
        const bool proposed = request.path.isEmpty();
        m_state.OutputPath = proposed ? QFile::encodeName(ProgramPaths::proposedName(
                                            kolvexFolder(), QStringLiteral(".csv")))
                                      : request.path;
        // A long list takes a while to write and the writer cannot yield: where the front end
        // can, it keeps its window turning meanwhile.
        CsvResult written;
        m_feedback.runUnyielding([&] {
            written = WriteCsv(m_list, m_state, m_feedback, *m_viewer, encoding,
                               proposed ? OutputFile::Claim::Proposed : OutputFile::Claim::Named,
                               m_workers, stream);
        });
        result.path = written.path;
        result.encoding = written.encoding;
        result.standardOutput = written.standardOutput;
        m_result.csvPath = written.path;
        m_result.csvEncoding = written.encoding;
        if (written.encoding != encoding)
            m_result.note = CsvFallbackNote();
    } catch (const std::exception &e) {
        failed(result, e,
               m_state.OutputPath.isEmpty() ? QStringLiteral("CSV ファイル")
                                            : NameText::fromBytes(m_state.OutputPath));
        return;
    }
    m_result.outputs.push_back(result);
}

void CreateListRun::writeWorkbooks(const OutputRequest &request)
{
    const QByteArray &target = request.path;
    m_report.setViewer(m_viewer.get());
    m_report.setWorkers(&m_workers);
    // The second layout's book goes beside a named first one, under the next free "_2" name
    // claimed the way new names are; a device, a FIFO or standard output takes one book.
    struct stat named;
    const bool oneBookOnly =
        !target.isEmpty() && (isStandardOutputPath(target) ||
                              (::stat(target.constData(), &named) == 0 && !S_ISREG(named.st_mode)));
    bool first = true;
    auto produce = [&](void (WorkbookWriter::*layout)()) {
        WorkbookWriter writer(m_report, m_list, m_state, m_feedback, m_yield);
        writer.facts = m_facts;
        if (!templatePath.isEmpty())
            writer.templatePath = templatePath;
        // The stream began the first book of one heading, and only that one.
        if (layout == &WorkbookWriter::WriteBookOneTitle)
            writer.stream = std::exchange(m_bookStream, nullptr);
        writer.target = target;
        writer.headingAlone = request.headingAlone;
        const bool second = !std::exchange(first, false);
        if (second && !target.isEmpty()) {
            writer.claim = OutputFile::Claim::Proposed;
            writer.firstNumber = 2;
        }
        OutputResult result;
        result.format = OutputRequest::Format::Workbook;
        result.requested = target;
        try {
            if (second && oneBookOnly) {
                throw Failure(0, QStringLiteral("2 冊目のブックは書けません: ") +
                                     NameText::ofOutputPath(target) +
                                     QStringLiteral(" (ファイルではありません。--layout "
                                                    "one か all で 1 冊にできます)"));
            }
            if (target.isEmpty() && (m_list.gypos > 0 || writer.headingAlone))
                kolvexFolder();
            (writer.*layout)();
        } catch (const std::exception &e) {
            failed(result, e,
                   target.isEmpty() ? QStringLiteral("Kolvex フォルダの新しいブック")
                                    : NameText::fromBytes(target));
            // The next book is still tried: the progress the component showed goes.
            if (m_report.ErrorCode() != 0)
                m_feedback.setProgressVisible(false);
            return;
        }
        if (!writer.producedPath().isEmpty()) {
            m_result.workbooks << writer.producedPath();
            result.path = writer.producedPath();
            result.sheets = writer.sheetCount();
            result.standardOutput = !target.isEmpty() && isStandardOutputPath(target);
            m_result.outputs.push_back(result);
        } else if (m_list.gypos == 0) {
            m_result.note = NoFilesText();
        }
    };
    if (m_state.options.oneTitle)
        produce(&WorkbookWriter::WriteBookOneTitle);
    if (m_state.options.allTitle)
        produce(&WorkbookWriter::WriteBookAllTitle);
}
