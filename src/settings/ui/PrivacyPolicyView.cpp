/*
 * Builds a scrolling dialog of fixed policy text: a header, a summary, one card per entry of a
 * constant list of sections, and a closing note, with a button bar under the scroll area. The
 * constructor does all the work once, so no text changes afterwards. sectionTexts supplies the
 * titles, symbol names and bodies, lines joins a body's paragraphs, and divider draws the faint
 * rules between the parts. The scroll area and the Done button are kept in members so callers can
 * reach them, and sections finds the cards again by searching the scrolled widget.
 */
#include "settings/ui/PrivacyPolicyView.h"

#include "settings/ui/PolicySection.h"
#include "settings/ui/SettingsLook.h"
#include "widgets/FocusRing.h"
#include "widgets/ScreenFit.h"
#include "widgets/SymbolImage.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace brimvale {

using namespace settingslook;

namespace {

// The product's website, named by the contact section.
constexpr auto kProductWebsite = "brimvale.app";

// Holds one section before it becomes a card. Title and icon stay as raw literals and become
// QString only when the card is built. Content is already a QString, because it is assembled by
// lines or, for the contact section, by arg.
struct SectionText
{
    const char* title;
    const char* icon;
    QString content;
};

// Decodes each part as UTF-8, which the bullets and arrows need, and joins the parts with a
// newline between them and none after the last. An empty part gives a blank line between
// paragraphs: the parts "a", "" and "b" become "a", a newline twice, then "b". Adjacent literals
// with no comma between them are merged by the compiler into one part, so they make one line, not
// several. An empty list gives an empty string.
QString lines(std::initializer_list<const char*> parts)
{
    QStringList result;
    for (const char* part : parts)
        result << QString::fromUtf8(part);
    return result.join(QLatin1Char('\n'));
}

// Returns the sections in the order the dialog shows them, eight in all; the list is rebuilt on
// each call, and the constructor calls it once. The second string of each entry is the symbol name
// passed on to the card's symbol view. The contact entry is the only one made with arg rather than
// lines: one paragraph, with the website constant substituted for %1.
QList<SectionText> sectionTexts()
{
    return {
        {"Data Collection", "hand.raised.fill",
         lines({"Brimvale does NOT collect:", "• Personal information", "• File contents or names",
                "• Browsing history", "• Location data", "• Usage analytics",
                "• Crash reports (unless you explicitly share them)", "",
                "All scanning and analysis happens locally on this computer."})},
        {"File System Access", "folder.fill",
         lines(
             {"Brimvale requires access to your file system to:", "• Scan folders and calculate sizes",
              "• Identify duplicate files by comparing checksums",
              "• Find cleanable system files (caches, logs, etc.)", "• Delete files you explicitly select",
              "• Check project archives against their manifests", "",
              "The app reads files when you start a scan, a cleanup, a project archive or an archive check, "
              "or while Live Disk Watch is active for folders you explicitly selected. It reads the names, "
              "sizes and dates of files and folders. It opens file contents only where a feature needs "
              "them: Duplicates hashes files of equal size to find identical ones; Project Archive copies a "
              "project's files to the destination you choose and hashes them for the archive's manifest; "
              "Verify Archive hashes the archived files to check them against that manifest; AI Tool Health "
              "reads the session transcripts of Codex and Claude Code for the session details named under "
              "AI Tool Health Inspection. What is read stays on this computer: nothing is sent anywhere."})},
        {"Folder Permissions", "lock.shield.fill",
         lines(
             {"Brimvale reads only what your user account may read: your home folder and the folders you "
              "choose. It asks for no extra access.",
              "",
              "If Brimvale runs as a sandboxed package (Flatpak or Snap), the package's permissions decide "
              "which folders it can read. Folders it cannot read are skipped and listed as scan errors; you "
              "can change those permissions anytime with the desktop's settings or the package tool."})},
        {"AI Tool Health Inspection", "waveform.path.ecg.rectangle",
         lines(
             {"The AI Tool Health scan can inspect known local locations and active processes for Claude "
              "Code, "
              "Codex, Cursor, Windsurf, Zed, Cline, Roo Code, Continue, GitHub Copilot, Aider, OpenCode, and "
              "Kiro to identify residue, storage growth, and resource pressure.",
              "",
              "Brimvale reads file metadata such as path, allocated size, file count, and modification time. "
              "The "
              "AI Sessions layer additionally reads the session index files and the first lines of the "
              "session transcripts of Codex and Claude Code, and keeps only an allowlist of tool-maintained "
              "session metadata fields: "
              "session ID, project working-directory path, timestamps, archive state, tool-provided thread "
              "name, "
              "message count, and parent-child agent markers. Prompt and response bodies, attachments, "
              "configuration values, and source code are ignored and are never collected, retained, or "
              "displayed. Process inspection reads each process's name, program path, and command-line "
              "arguments only to tell which AI tool it belongs to; it keeps and shows no more than tool "
              "identity, CPU usage, memory usage, process ID, and elapsed time.",
              "",
              "Safe Clean is optional and only moves recognized re-creatable cache and log entries to Trash "
              "after "
              "your confirmation. It does not select sessions, prompts, settings, worktrees, or generated "
              "files, "
              "and it skips tools that are currently running.",
              "",
              "Full Clean is a separate optional action for supported GUI editors whose app is no longer "
              "installed and whose processes are not running. After two confirmations, it can move exact "
              "allowlisted local data roots — including settings, extensions, sessions, history, and backups "
              "— "
              "to Trash. Brimvale re-checks app and process state immediately before cleaning. Project "
              "folders, "
              "repositories, worktrees, and generated project files are never included.",
              "",
              "The AI Sessions layer groups Codex and Claude Code records by their stored project path, "
              "normalizes nested working directories to the nearest Git repository, and identifies main "
              "sessions, sub-agents, sidechains, workflows, oversized files, and archived storage. This "
              "analysis "
              "is local and read-only. Session files are never selected by Safe Clean or Full Clean.",
              "",
              "The Vibe Projects layer can discover repositories and development projects under common local "
              "development folders. Projects with recognized project-local AI tool marker names are labeled "
              "AI-confirmed; manifest-based projects without those markers are labeled project candidates, "
              "not "
              "assumed to be AI-created. Brimvale measures allocated folder sizes, counts tracked Git "
              "changes, "
              "and inventories recognized dependency, build, cache, and agent-worktree folders. It does not "
              "open "
              "source code, prompts, rule contents, secrets, environment files, or session message bodies. "
              "Project data is analysis-only and is never selected by Safe Clean or Full Clean.",
              "",
              "Live Disk Watch monitors only folders you explicitly choose and only while Brimvale is open. "
              "The "
              "system's file-system change notifications and a periodic verification trigger new folder-size "
              "measurements. Brimvale stores the selected folder paths and file-system identities, "
              "measurement "
              "times, changed paths reported by the system, and size deltas locally. Events smaller than one "
              "megabyte are not retained, and file contents are not opened.",
              "",
              "Project Archive is an optional action that runs only when you start it for a project you "
              "choose. "
              "It copies a project to a destination you choose while excluding recognized dependency, build, "
              "and "
              "cache folders. Brimvale verifies copied file counts and logical sizes, writes a local archive "
              "manifest, and preserves the source project. It does not automatically delete or modify the "
              "source. If copying or verification fails, an incomplete copy may remain at the chosen "
              "destination "
              "with an INCOMPLETE name for review.",
              "",
              "A local size baseline is stored so later scans can detect unusual growth. Nothing from this "
              "inspection leaves this computer."})},
        {"Local Data Storage", "internaldrive.fill",
         lines({"Brimvale stores the following data locally:",
                "• The latest scan index: file paths, sizes, directory relationships and modification dates",
                "• Up to 100 cleanup operations: original and Trash paths, results and observed volume "
                "free-space "
                "changes",
                "• App preferences and scan settings", "• Onboarding completion status",
                "• AI tool location size baselines for growth detection", "",
                "Use Refresh → Forget saved scan to remove the saved index, or Cleanup History → Clear "
                "history to "
                "remove operation records. These actions do not delete your files."})},
        {"Third-Party Services", "person.3.fill",
         lines({"Brimvale does not include third-party advertising or behavioral analytics."})},
        {"Your Rights", "person.fill.checkmark",
         lines({"You have full control over:", "• Which folders Brimvale can access",
                "• Which files to delete", "• Which folders a sandboxed install may read",
                "• Uninstalling the app at any time"})},
        {"Contact", "envelope.fill",
         QStringLiteral(
             "If you have questions about this privacy policy, please visit %1 and use the support "
             "contact published there.")
             .arg(QString::fromLatin1(kProductWebsite))},
    };
}

// Makes a new, unparented horizontal rule; the layout it is added to becomes its owner. Each call
// returns a new frame because one widget can sit in only one place, and the dialog uses three. A
// plain HLine is drawn in the palette's WindowText colour, so lowering that colour to 0.15 opacity
// turns the rule into a faint line derived from the text colour.
QFrame* divider()
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, withOpacity(palette.color(QPalette::WindowText), 0.15));
    line->setPalette(palette);
    return line;
}

} // namespace

// Builds the whole dialog at once. The column is filled before it is put into the scroll area, and
// focus is set last, after every control exists.
PrivacyPolicyView::PrivacyPolicyView(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Privacy Policy"));
    // Window-modal blocks input only to the parent's window, not to the whole application, so the
    // dialog opens over that window alone.
    setWindowModality(Qt::WindowModal);
    // The starting size, before the minimum below is applied.
    resize(600, 700);
    // At least 500 × 600 where the screen has room for it; the policy scrolls in any case.
    new ScreenFit(*this, ScreenFit::Limit::minimum, [] { return QSize(500, 600); });

    // The scrolled widget. Once the column's layout is installed on it, everything added to the
    // column becomes its descendant, and sections relies on that when it searches it.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(24);

    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    header->addWidget(label(tr("Privacy Policy"), TextStyle::LargeTitle, QFont::Bold));
    // The line is set in the footnote style and the secondary text colour so that it reads as a
    // caption of the title.
    QLabel* updated = label(tr("Last updated: August 2026"), TextStyle::Footnote);
    setTextColor(*updated, secondaryTextColor(updated->palette()));
    header->addWidget(updated);
    column->addLayout(header);

    column->addWidget(divider());

    auto* summary = new QVBoxLayout;
    summary->setSpacing(12);
    auto* summaryHeading = new QHBoxLayout;
    summaryHeading->setSpacing(8);
    // The summary heading is built like a section's heading, with its symbol sized to the headline
    // font's line height, but it stands in the column without a card.
    const QFont headline = textFont(TextStyle::Headline);
    summaryHeading->addWidget(new symbolimage::SymbolView(
        QStringLiteral("doc.text"), QFontMetrics(headline).height(), palette().color(QPalette::WindowText)));
    summaryHeading->addWidget(label(tr("Summary"), TextStyle::Headline), 1);
    summary->addLayout(summaryHeading);
    QLabel* summaryText =
        label(tr("Brimvale performs disk, project, and AI-tool analysis locally on this computer."),
              TextStyle::Body);
    setTextColor(*summaryText, secondaryTextColor(summaryText->palette()));
    summary->addWidget(summaryText);
    column->addLayout(summary);

    // One card per entry, in list order. Titles are decoded as UTF-8 and symbol names as Latin-1,
    // which holds for these plain ASCII names.
    for (const SectionText& section : sectionTexts())
        column->addWidget(new PolicySection(QString::fromUtf8(section.title),
                                            QString::fromLatin1(section.icon), section.content));

    auto* closing = new QVBoxLayout;
    closing->setSpacing(8);
    closing->addWidget(divider());
    // Brimvale never goes online: it cannot announce a change, so the line says how the policy changes.
    QLabel* closingText = label(tr("This privacy policy changes only with a new version of Brimvale, which "
                                   "shows its own policy here. Brimvale opens no network connection, so "
                                   "changes are not announced in any other way."),
                                TextStyle::Footnote);
    setTextColor(*closingText, secondaryTextColor(closingText->palette()));
    closing->addWidget(closingText);
    column->addLayout(closing);
    // A resizable scroll widget is stretched to at least the viewport's height. This stretch takes
    // up the extra room, so the text stays at the top instead of spreading out.
    column->addStretch(1);

    m_scrollArea = new QScrollArea;
    // Resizable keeps the content as wide as the viewport, so the word-wrapped labels wrap to it.
    // With the horizontal bar off, text never scrolls sideways and only the height scrolls.
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollArea->setWidget(content);

    auto* buttons = new QDialogButtonBox;
    // Done takes the accept role, so the box's accepted signal closes the dialog through accept.
    // As the default button it also answers Enter.
    m_doneButton = buttons->addButton(tr("Done"), QDialogButtonBox::AcceptRole);
    m_doneButton->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    // No margins or spacing, so the scroll area runs to the dialog's edges. The rule added after
    // it separates the text from the button bar, which gets its own margins instead.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The stretch factor gives every change in the dialog's height to the scroll area rather than
    // to the button bar.
    layout->addWidget(m_scrollArea, 1);
    layout->addWidget(divider());
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 10, 16, 12);
    bar->addWidget(buttons);
    layout->addLayout(bar);
    // The sheet opens on "Done", which shows the ring, not on the page of text (a stop of Tab so that the
    // arrows scroll it).
    focusFirstControl(*this);
}

QList<PolicySection*> PrivacyPolicyView::sections() const
{
    // Searches the scrolled widget recursively for the cards. It finds eight, one per entry of
    // sectionTexts; the summary is not a PolicySection and is not found.
    return m_scrollArea->widget()->findChildren<PolicySection*>();
}

} // namespace brimvale
