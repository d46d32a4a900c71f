// Program start and shut-down over simulated boards: the reset switch, the
// board scan with the window's own bring-up, the board list and its display
// names, "Laden", "Beenden", the close loop and the help button.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "app/AnalogBinary.h"
#include "tests/app/WindowFixture.h"
#include "app/ZadeDidoHilfe.h"
#include "functions/DSPFunctions.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RealBoardBus.h"
#include "tests/support/TempDir.h"

namespace {

sim::BoardProfile Vexa(const std::string& customer) {
  return WithFlash("standard", [&](sim::FlashProfile& f) {
    f.ModelName = f.CardName = "vexa/USB";
    f.CustomerName = customer;
  });
}

// As a board's kernel stays running from an earlier start of the program.
void KernelRunsAlready(sim::SimBoard& board) {
  board.EnterKernel();
  board.SetHctr(board.Hctr() | sim::kHctrKernelBit);
}

// Records the board index of the selected entry each time the selection
// handler has run.
class StartTest : public WindowFixture {
 protected:
  using WindowFixture::WindowFixture;
  void RecordSelections(TForm1& form) {
    QObject::connect(form.RadioGroup1, &TRadioGroup::Click, form.RadioGroup1,
                     [this, &form] { selections.push_back(form.SelectedBoard()); });
  }
  std::vector<int32_t> selections;

  // Runs Action inside the message loop and returns once the loop has ended;
  // a loop that Action leaves running is ended right after it.
  static void RunMessageLoop(const std::function<void()>& Action) {
    QObject context;
    QTimer::singleShot(0, &context, [&] {
      Action();
      QTimer::singleShot(0, &context, [] { QApplication::exit(1); });
    });
    QApplication::exec();
  }
};

TEST(ResetSwitch, OnlyExactlyResetAsFirstOrSecondArgument) {
  struct Case {
    std::vector<const char*> Args;
    bool Reset;
  };
  const Case cases[] = {
      {{}, false},
      {{"-RESET"}, true},
      {{"/dev/null", "-RESET"}, true},
      {{"-RESET", "-RESET"}, true},
      {{"-reset"}, false},
      {{"a", "b", "-RESET"}, false},
      {{"-RESETX"}, false},
      {{"RESET"}, false},
      {{"x", "-Reset"}, false},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv{"zadedidoramm"};
    argv.insert(argv.end(), c.Args.begin(), c.Args.end());
    argv.push_back(nullptr);
    EXPECT_EQ(ResetRequested(static_cast<int>(argv.size()) - 1, argv.data()), c.Reset)
        << (c.Args.empty() ? "(none)" : c.Args.back());
  }
}

class StartTwoBoards : public StartTest {
 protected:
  StartTwoBoards() : StartTest({Profile("standard"), Profile("zentrix")}) {}
};

TEST_F(StartTwoBoards, ListsBothInBoardOrderAndShowsTheFirst) {
  TForm1& form = CreateWindows();
  RecordSelections(form);
  StartMainWindow(form);

  ASSERT_EQ(form.EntryCount(), 2);
  EXPECT_EQ(form.RadioGroup1->Item(0), "vexaPCI/16/20");
  EXPECT_EQ(form.RadioGroup1->Item(1), "ZENTRIX/PCI");
  EXPECT_EQ(form.EntryBoard(0), 0);
  EXPECT_EQ(form.EntryBoard(1), 1);
  EXPECT_EQ(selections, (std::vector<int32_t>{0, 1, 0}));
  EXPECT_EQ(form.SelectedBoard(), 0);
  EXPECT_EQ(form.lblCardName->text(), "vexaPCI/16/20");
  EXPECT_FALSE(form.IsFourModule);
  EXPECT_FALSE(form.Panel3->isVisible());
  EXPECT_TRUE(notices.Texts().empty());
  // The start values of the per-channel settings and the run flag.
  for (int c = 0; c < kChannelCount; ++c) {
    EXPECT_EQ(form.ChannelGain[c], 0);
    EXPECT_EQ(form.ChannelPolarity[c], 1);
    EXPECT_EQ(form.ChannelOversampling[c], 0);
  }
  EXPECT_FALSE(form.Running);
}

TEST_F(StartTwoBoards, ClosingTheWindowClosesEveryListedBoardCompletely) {
  TForm1& form = StartUp();
  ASSERT_EQ(OpenBoard(1), 1);  // a second open of board 1
  form.close();
  EXPECT_FALSE(IsBoardOpen(0));
  EXPECT_FALSE(IsBoardOpen(1));
  EXPECT_EQ(CloseBoard(1), 0);
}

TEST_F(StartTwoBoards, BoardsKeepTheirKernelUntilTheResetSwitch) {
  // First start: both boards are brought up inside the open.
  StartUp();
  EXPECT_EQ(loading.Windows().size(), 2u);
  DestroyWindows();
  EXPECT_FALSE(IsBoardOpen(0));
  EXPECT_TRUE(Sim(0).Hctr() & sim::kHctrKernelBit);

  // The next start finds the kernels running: no bring-up.
  StartUp();
  EXPECT_EQ(loading.Windows().size(), 2u);
  DestroyWindows();

  // The reset brings nothing up (the kernels run), clears the marks and
  // leaves the boards closed; the next start brings both up again.
  ResetAllBoards();
  EXPECT_FALSE(IsBoardOpen(0));
  EXPECT_FALSE(IsBoardOpen(1));
  EXPECT_FALSE(Sim(0).Hctr() & sim::kHctrKernelBit);
  EXPECT_FALSE(Sim(1).Hctr() & sim::kHctrKernelBit);
  EXPECT_EQ(loading.Windows().size(), 2u);
  TForm1& form = StartUp();
  EXPECT_EQ(loading.Windows().size(), 4u);
  EXPECT_EQ(form.EntryCount(), 2);
}

TEST_F(StartTwoBoards, FirstBoardWhoseBringUpFailsGetsNoEntry) {
  // The host may never write: the bootstrap download fails inside the open.
  Sim(0).Fault().HstrForceClear = 0x2;
  TForm1& form = StartUp();
  ASSERT_EQ(form.EntryCount(), 1);
  EXPECT_EQ(form.EntryBoard(0), 1);
  EXPECT_EQ(form.SelectedBoard(), 1);
  EXPECT_EQ(form.RadioGroup1->Item(0), "ZENTRIX/PCI");
  EXPECT_TRUE(form.IsFourModule);
  EXPECT_TRUE(form.CheckBox[33]->isChecked());
  // The trims of the first entry lie in row 1, the board's own.
  EXPECT_EQ(form.ADPotiTable[1][0][0].Max, 255);
  EXPECT_EQ(form.ADPotiTable[0][0][0], TTrimEntry{});
  EXPECT_TRUE(notices.Texts().empty());
}

TEST_F(StartTwoBoards, LadenDownloadsTheKernelOfTheSelectedBoardAgain) {
  TForm1& form = StartUp();
  form.RadioGroup1->SetItemIndex(1);
  const size_t windows = loading.Windows().size();
  form.Button38->click();
  EXPECT_EQ(loading.Windows().size(), windows + 1);
  EXPECT_TRUE(IsBoardOpen(1));
  EXPECT_NE(IsKernelRunning(1), 0);
  EXPECT_EQ(form.EntryCount(), 2);
  // Opened once again, as the start-up left it.
  EXPECT_EQ(CloseBoard(1), 0);
}

// The shipped kernel files in the program directory are images for the
// simulated boards: boards on the real bus are listed, each with one message
// that names the file and says what a real board needs there, and none of
// them is sent a word of it.
TEST_F(StartTwoBoards, RealBoardsAreNotSentTheSimulationImages) {
  RealBoardBus realBus(bus);
  const platform::ScopedDeviceBus useRealBus(&realBus);
  TForm1& form = StartUp();
  EXPECT_EQ(form.EntryCount(), 2);
  DestroyWindows();
  // The board objects close their devices while the bus they opened them on lives.
  ResetBoardLayer();
  const std::string dir = ProgramDirectory();
  const std::string files[] = {dir + kKernelFileName, dir + kFourModuleKernelFileName};
  const char* const boards[] = {"Karte 0 (vexaPCI/16/20)", "Karte 1 (ZENTRIX/PCI)"};
  const std::vector<std::string> texts = notices.Texts();
  ASSERT_EQ(texts.size(), 2u) << ::testing::PrintToString(texts);
  for (size_t b = 0; b < 2; ++b) {
    EXPECT_NE(texts[b].find(boards[b]), std::string::npos) << texts[b];
    EXPECT_NE(texts[b].find(files[b]), std::string::npos) << texts[b];
    EXPECT_NE(texts[b].find("eine echte Karte braucht an dieser Stelle die Kernel-Datei ihres Herstellers"),
              std::string::npos)
        << texts[b];
    EXPECT_EQ(Sim(b).KernelBlocksLoaded(), 0) << b;
    EXPECT_NE(Sim(b).Program(), sim::DspProgram::Kernel) << b;
  }
  EXPECT_TRUE(trace.Contains("[ADAPTER0] kernel file " + files[0] +
                             ": download failed: it is an image for simulated boards"));
}

class StartOneBoard : public StartTest {
 protected:
  StartOneBoard() : StartTest({Profile("standard")}) {}
};

TEST_F(StartOneBoard, OneEntrySelectedByItsOwnSelection) {
  TForm1& form = CreateWindows();
  RecordSelections(form);
  StartMainWindow(form);
  ASSERT_EQ(form.EntryCount(), 1);
  EXPECT_EQ(selections, std::vector<int32_t>{0});
  EXPECT_EQ(form.SelectedBoard(), 0);
}

TEST_F(StartOneBoard, BeendenClearsTheRunFlagAfterAFiftyMillisecondPause) {
  TForm1& form = StartUp();
  uint64_t before = Now();
  RunMessageLoop([&] { form.Button3Click(); });
  EXPECT_EQ(Now(), before);  // no run, no pause
  form.Running = true;
  before = Now();
  RunMessageLoop([&] { form.Button3Click(); });
  EXPECT_FALSE(form.Running);
  EXPECT_EQ(Now() - before, 50'000u);
  // The close handler has not run: the boards are freed only with the window.
  EXPECT_TRUE(IsBoardOpen(0));
  EXPECT_TRUE(form.isVisible());
  DestroyWindows();
  EXPECT_FALSE(IsBoardOpen(0));
}

TEST_F(StartOneBoard, ClosingTheMainWindowEndsTheProgramWhileTheBitPatternWindowIsOpen) {
  TForm1& form = StartUp();
  form.chkShowBinary->setChecked(true);
  form.Button1Click();  // "Einzelwerte" shows the bit-pattern window
  ASSERT_TRUE(Binary->isVisible());
  RunMessageLoop([&] { form.close(); });
  EXPECT_FALSE(IsBoardOpen(0));
  // The program ended: its windows were closed with the message loop.
  EXPECT_FALSE(Binary->isVisible());
}

TEST_F(StartOneBoard, HelpShowsTheShippedTextModally) {
  TForm1& form = StartUp();
  QString memo;
  modals.OnShow = [&memo](QDialog& d) { memo = d.findChild<QPlainTextEdit*>("Memo1")->toPlainText(); };
  form.Button4->click();
  ASSERT_EQ(modals.Dialogs.size(), 1u);
  EXPECT_EQ(modals.Dialogs[0].ObjectName, "FormHelp");
  EXPECT_TRUE(memo.contains("KX4_BOARDS")) << memo.left(200).toStdString();
  EXPECT_TRUE(memo.contains("Beenden"));
  EXPECT_TRUE(memo.contains(QString::fromUtf8("Zähler")));  // read as UTF-8
}

// A program installed under a long path finds its files there: the probe
// program, run from a directory of more than 1000 characters, names that
// directory as its program and kernel directory and reads the help text in
// it.
TEST(ProgramDirectory, WholePathOfAProgramInstalledDeep) {
  namespace fs = std::filesystem;
  QTemporaryDir base;
  ASSERT_TRUE(base.isValid());
  std::string dir = fs::canonical(base.path().toStdString()).string();
  while (dir.size() <= 1200) dir += "/" + std::string(200, 'd');
  fs::create_directories(dir);
  const std::string program = dir + "/zadedidoramm";
  std::error_code linked;
  fs::create_hard_link(KX4_PROGRAM_DIRECTORY_PROBE, program, linked);
  if (linked) fs::copy_file(KX4_PROGRAM_DIRECTORY_PROBE, program);
  std::ofstream(dir + "/" + kHelpFileName) << "Hilfe aus der Tiefe\n";

  FILE* out = ::popen(("'" + program + "'").c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string lines;
  char buffer[4096];
  while (const size_t n = std::fread(buffer, 1, sizeof buffer, out)) lines.append(buffer, n);
  EXPECT_EQ(::pclose(out), 0);
  EXPECT_EQ(lines, dir + "/\n" + dir + "/\nHilfe aus der Tiefe\n");
}

// A directory chain deeper than the system's path limit, made and removed a
// step at a time in a process of its own, as no whole path reaches its end.
class DirectoryPastThePathLimit {
 public:
  explicit DirectoryPastThePathLimit(const std::string& base) : base_(base) {
    made_ = RunInChild([this] {
      if (::chdir(base_.c_str()) != 0) return 1;
      for (size_t length = base_.size(); length <= PATH_MAX; length += kStep.size() + 1) {
        if (::mkdir(kStep.c_str(), 0700) != 0 || ::chdir(kStep.c_str()) != 0) return 2;
      }
      return 0;
    }) == 0;
  }
  ~DirectoryPastThePathLimit() {
    RunInChild([this] {
      if (::chdir(base_.c_str()) != 0) return 1;
      int depth = 0;
      while (::chdir(kStep.c_str()) == 0) ++depth;
      for (const auto& entry : std::filesystem::directory_iterator(".")) std::filesystem::remove(entry.path());
      for (; depth > 0; --depth) {
        if (::chdir("..") != 0 || ::rmdir(kStep.c_str()) != 0) return 2;
      }
      return 0;
    });
  }
  bool Made() const { return made_; }
  // In a child: makes the deepest directory the working directory.
  bool Enter() const {
    if (::chdir(base_.c_str()) != 0) return false;
    while (::chdir(kStep.c_str()) == 0) {
    }
    return true;
  }

 private:
  inline static const std::string kStep = std::string(200, 'd');
  std::string base_;
  bool made_ = false;
};

// Past the path limit the system cannot name the program's file: the program
// directory stays empty, so the files are looked for in the working
// directory, and the trace says so once.
TEST(ProgramDirectory, AProgramPastThePathLimitSaysItsDirectoryIsNotFound) {
  TempDir base("deep");
  const std::string top = base.Path().string();
  DirectoryPastThePathLimit deep(top);
  ASSERT_TRUE(deep.Made());
  const std::string output = top + "/output", trace = top + "/trace";
  const auto result = RunInChild(
      [&] {
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0 || !deep.Enter()) return 90;
        std::error_code linked;
        std::filesystem::create_hard_link(KX4_PROGRAM_DIRECTORY_PROBE, "zadedidoramm", linked);
        if (linked && !std::filesystem::copy_file(KX4_PROGRAM_DIRECTORY_PROBE, "zadedidoramm", linked)) return 91;
        std::ofstream(kHelpFileName) << "Hilfe aus dem Arbeitsverzeichnis\n";
        ::setenv("KX4_TRACE", trace.c_str(), 1);
        ::execl("./zadedidoramm", "zadedidoramm", static_cast<char*>(nullptr));
        return 92;
      },
      30);
  ASSERT_EQ(result, 0);
  const auto ReadAll = [](const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("(missing)");
  };
  EXPECT_EQ(ReadAll(output), "\n\nHilfe aus dem Arbeitsverzeichnis\n");
  EXPECT_EQ(ReadAll(trace),
            "program directory not found: /proc/self/exe cannot be read (File name too long); the program's files are "
            "looked for in the working directory\n");
}

TEST(HelpText, ReadAfreshAsUtf8OrElseWindows1252) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string path = QDir(dir.path()).absolutePath().toStdString() + "/";
  QString text = "unchanged";
  EXPECT_FALSE(ReadHelpText(path, text));  // missing
  EXPECT_EQ(text, "unchanged");

  struct Case {
    QByteArray Bytes;
    QString Text;
  };
  const Case cases[] = {
      {"", ""},
      {"Z\xC3\xA4hler\r\nKan\xC3\xA4le\n", QString::fromUtf8("Zähler\nKanäle\n")},
      {"Z\xE4hler \xDC", QString::fromUtf8("Zähler Ü")},  // Windows-1252
      {"\x84Kan\xE4le\x93 \x96 5 \x80", QString::fromUtf8("„Kanäle“ – 5 €")},
  };
  for (const Case& c : cases) {
    QFile file(QString::fromStdString(path + kHelpFileName));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(c.Bytes);
    file.close();
    ASSERT_TRUE(ReadHelpText(path, text));
    EXPECT_EQ(text, c.Text);
  }
}

// Only a regular file of at most 4 MiB is read; a FIFO, a device or a larger
// file is refused at once.
TEST(HelpText, OnlyARegularFileOfAtMostFourMiB) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string path = QDir(dir.path()).absolutePath().toStdString() + "/";
  const std::string file = path + kHelpFileName;
  QString text = "unchanged";

  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  // A read that waits for a writer is let go by one that opens and closes
  // at once, so a fault shows as a failure and not as a hung test.
  auto read = std::async(std::launch::async, [&] { return ReadHelpText(path, text); });
  if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the read waits on the FIFO";
    ::close(::open(file.c_str(), O_WRONLY | O_NONBLOCK));
  }
  EXPECT_FALSE(read.get());
  std::filesystem::remove(file);

  std::filesystem::create_symlink("/dev/zero", file);
  EXPECT_FALSE(ReadHelpText(path, text));
  std::filesystem::remove(file);

  std::filesystem::create_directory(file);
  EXPECT_FALSE(ReadHelpText(path, text));
  std::filesystem::remove(file);
  EXPECT_EQ(text, "unchanged");

  for (const uint64_t size : {kHelpFileMaxBytes, kHelpFileMaxBytes + 1}) {
    std::ofstream(file, std::ios::trunc) << std::string(static_cast<size_t>(size), 'x');
    EXPECT_EQ(ReadHelpText(path, text), size <= kHelpFileMaxBytes) << size;
  }
  EXPECT_EQ(text.size(), kHelpFileMaxBytes);
}

// A board whose kernel did not start inside the open: the window brings it
// up under the loading panel and lists it by its model name.
struct BringUpCase {
  const char* Model;
  const char* Customer;
  const char* Base;
};
// Readable case names in the test list.
void PrintTo(const BringUpCase& c, std::ostream* os) { *os << c.Model << " \"" << c.Customer << "\""; }

class StartBringUp : public WindowFixture, public ::testing::WithParamInterface<BringUpCase> {
 protected:
  StartBringUp()
      : WindowFixture({WithFlash(GetParam().Base, [](sim::FlashProfile& f) {
          f.ModelName = f.CardName = GetParam().Model;
          f.CustomerName = GetParam().Customer;
        })}) {}
};

TEST_P(StartBringUp, LoadingPanelThenEntryWithTheModelName) {
  // The first download refuses a block twice; the window's own succeeds.
  Sim(0).Fault().WrongChecksums = 2;
  TForm1& form = StartUp();
  const QString model = GetParam().Model;
  EXPECT_EQ(form.Panel3->text(), "Lade Karte 0 (" + model + ")");
  EXPECT_FALSE(form.Panel3->isVisible());
  ASSERT_EQ(form.EntryCount(), 1);
  EXPECT_EQ(form.RadioGroup1->Item(0), model);
  EXPECT_NE(IsKernelRunning(0), 0);
  EXPECT_EQ(Sim(0).Program(), sim::DspProgram::Kernel);
  EXPECT_EQ(form.SelectedBoard(), 0);
}

INSTANTIATE_TEST_SUITE_P(Models, StartBringUp,
                         ::testing::Values(BringUpCase{"vexaPCI/16/20", "", "standard"},
                                           BringUpCase{"vexa/USB", "Dorrwick GmbH Messtechnik", "standard"},
                                           BringUpCase{"ZENTRIX/PCI", "", "zentrix"}));

// The loading panel and the entry show the model name's bytes as
// Windows-1252 and as they stand.
class StartBringUpBoardText : public WindowFixture {
 protected:
  StartBringUpBoardText()
      : WindowFixture({WithFlash("standard", [](sim::FlashProfile& f) { f.ModelName = "<b>Pr\xFC" "fger\xE4t \x80</b>"; })}) {}
};

TEST_F(StartBringUpBoardText, LoadingPanelAndEntryInWindows1252) {
  Sim(0).Fault().WrongChecksums = 2;
  TForm1& form = StartUp();
  const QString model = QString::fromUtf8("<b>Prüfgerät €</b>");
  EXPECT_EQ(form.Panel3->text(), "Lade Karte 0 (" + model + ")");
  EXPECT_EQ(form.Panel3->textFormat(), Qt::PlainText);
  ASSERT_EQ(form.EntryCount(), 1);
  EXPECT_EQ(form.RadioGroup1->Item(0), model);
}

// The display name of a board whose kernel runs.
struct OemCase {
  const char* Customer;
  const char* Entry;
};
void PrintTo(const OemCase& c, std::ostream* os) { *os << '"' << c.Customer << '"'; }

class StartOem : public WindowFixture, public ::testing::WithParamInterface<OemCase> {
 protected:
  StartOem() : WindowFixture({Vexa(GetParam().Customer)}) {}
};

TEST_P(StartOem, CustomerDecidesTheEntryText) {
  KernelRunsAlready(Sim(0));
  TForm1& form = StartUp();
  ASSERT_EQ(form.EntryCount(), 1);
  EXPECT_EQ(form.RadioGroup1->Item(0), GetParam().Entry);
}

INSTANTIATE_TEST_SUITE_P(Customers, StartOem,
                         ::testing::Values(OemCase{"Dorrwick GmbH Messtechnik", "TARVOS/USB"},
                                           OemCase{"Dorrwick GmbH Messtechnik ", "vexa/USB"},
                                           OemCase{"dorrwick gmbh messtechnik", "vexa/USB"},
                                           OemCase{"", "vexa/USB"}));

}  // namespace
