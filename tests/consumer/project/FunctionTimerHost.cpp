// A C++ program outside KelTiming's tree that checks the names
// KEL_FUNCTION_TIMER gives: first, at compile time, what each compiler's
// signature text is turned into (GCC's and Clang's __PRETTY_FUNCTION__,
// MSVC's __FUNCSIG__), whichever compiler builds this; then, at run time,
// the names of real functions of every kind, which must come out the same
// with every compiler. Exits 0 when every check holds.
#include <KelTiming.hpp>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Written out because static_assert needs a constexpr comparison. The loop stops at the first
// difference or at the end of a, so the final test is true only if both texts ended together: "ab"
// and "abc" stop at '\0' against 'c'.
constexpr bool same(const char* a, const char* b)
{
    for (; *a != '\0' && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

// Signature texts as the compilers write them, and the name each gives.
#define KEL_EXPECT_NAME(signature, name) \
    static_assert(same(::kel::detail::functionName(signature).text, name), signature)

// GCC
KEL_EXPECT_NAME("void ns::Solver::step() const", "ns::Solver::step");
// Constructors have no return type, so the name cannot be found by skipping a first word.
KEL_EXPECT_NAME("ns::Solver::Solver()", "ns::Solver::Solver");
KEL_EXPECT_NAME("ns::Solver::~Solver()", "ns::Solver::~Solver");
KEL_EXPECT_NAME("static void ns::Solver::make()", "ns::Solver::make");
KEL_EXPECT_NAME("const char* name(int, char**)", "name");
KEL_EXPECT_NAME("ns::Solver::step() const::<lambda()>", "ns::Solver::step::lambda");
// Both the parameter list of the lambda and the trailing list of template arguments are dropped,
// and each nested lambda adds one "::lambda".
KEL_EXPECT_NAME("ns::Solver::step() const::<lambda()>::<lambda(auto:1)> [with auto:1 = int]",
                "ns::Solver::step::lambda::lambda");
KEL_EXPECT_NAME("main()::<lambda()>", "main::lambda");
KEL_EXPECT_NAME("T ns::Solver::get(T) [with T = int]", "ns::Solver::get");
// The commas, spaces and angle brackets inside the bracketed list must not be taken for parts of
// the name; template arguments within the path go as well.
KEL_EXPECT_NAME("void ns::Grid<T>::run()::Local::go() [with T = std::pair<int, int>]", "ns::Grid::run::Local::go");
KEL_EXPECT_NAME("int ns::Solver::operator()(int)", "ns::Solver::operator()");
// This '<' belongs to the operator's name and must not be read as the start of template arguments.
KEL_EXPECT_NAME("bool ns::Solver::operator<(const ns::Solver&) const", "ns::Solver::operator<");
KEL_EXPECT_NAME("std::ostream& ns::operator<<(std::ostream&, const Solver&)", "ns::operator<<");
// The space is part of the name here, while elsewhere a space ends the return type.
KEL_EXPECT_NAME("ns::Solver::operator int() const", "ns::Solver::operator int");
KEL_EXPECT_NAME("int A::operator[](int) const &&", "A::operator[]");
KEL_EXPECT_NAME("A& A::operator->*(int)", "A::operator->*");
KEL_EXPECT_NAME("void* A::operator new(std::size_t)", "A::operator new");
KEL_EXPECT_NAME("void {anonymous}::assemble()", "assemble");
// The first parenthesis belongs to the return type, so it does not mark the parameter list.
KEL_EXPECT_NAME("decltype(auto) ns::forward()", "ns::forward");
// Clang
KEL_EXPECT_NAME("auto ns::Solver::step()::(anonymous class)::operator()() const", "ns::Solver::step::lambda");
// Clang writes a lambda as a class with a call operator; the pair becomes one "lambda", whereas
// the operator() of a named class is kept.
KEL_EXPECT_NAME("auto ns::Solver::step()::(anonymous class)::operator()()::(anonymous class)::operator()(auto) const "
                "[x:auto = int]",
                "ns::Solver::step::lambda::lambda");
// The file position is dropped, so the name does not change when lines move.
KEL_EXPECT_NAME("auto main()::(lambda at main.cpp:3:14)::operator()() const", "main::lambda");
KEL_EXPECT_NAME("void ns::Grid<std::pair<int, int>>::run() [T = std::pair<int, int>]", "ns::Grid::run");
KEL_EXPECT_NAME("std::ostream &ns::operator<<(std::ostream &, const ns::Solver &)", "ns::operator<<");
// Here the result type stands before the path as well as after "operator"; only the second belongs
// to the name.
KEL_EXPECT_NAME("int ns::Solver::operator int() const", "ns::Solver::operator int");
KEL_EXPECT_NAME("const char *name(int, char **)", "name");
KEL_EXPECT_NAME("void (anonymous namespace)::assemble()", "assemble");
// MSVC
KEL_EXPECT_NAME("void __cdecl ns::Solver::step(void) const", "ns::Solver::step");
KEL_EXPECT_NAME("auto __cdecl ns::Solver::step::<lambda_1>::operator ()(void) const", "ns::Solver::step::lambda");
KEL_EXPECT_NAME("void __cdecl ns::Grid<struct std::pair<int,int> >::run(void)", "ns::Grid::run");
// The space after "operator" goes for a symbol but stays for a type, so the names agree with those
// of the other compilers.
KEL_EXPECT_NAME("class std::basic_ostream<char,struct std::char_traits<char> > &__cdecl ns::operator <<("
                "class std::basic_ostream<char,struct std::char_traits<char> > &,const struct ns::Solver &)",
                "ns::operator<<");
KEL_EXPECT_NAME("__cdecl ns::Solver::operator int(void) const", "ns::Solver::operator int");
KEL_EXPECT_NAME("void __cdecl `anonymous namespace'::assemble(void)", "assemble");
// Clang for the MSVC target
KEL_EXPECT_NAME("auto __cdecl ns::Solver::step()::(anonymous class)::operator()(void) const", "ns::Solver::step::lambda");
KEL_EXPECT_NAME("void __cdecl ns::Grid<int>::run(void) [T = int]", "ns::Grid::run");
// A form none of them has, such as a function returning a function pointer,
// keeps the whole text.
KEL_EXPECT_NAME("void (* pick())(int)", "void (* pick())(int)");

#undef KEL_EXPECT_NAME

// Counts the run-time mismatches only; a wrong name in the table above already stops the build.
int failures = 0;

// The name of the innermost open timer at each of the functions below.
std::vector<std::string> seen;

void note()
{
    const char* name = KelInnermostTimer();
    seen.push_back(name != nullptr ? name : "(none)");
}

void assemble()
{
    // The timer must be started before note(), which reads the innermost open timer.
    KEL_FUNCTION_TIMER();
    note();
}

} // namespace

namespace ns {

struct Solver {
    Solver()
    {
        KEL_FUNCTION_TIMER();
        note();
    }

    void step() const
    {
        KEL_FUNCTION_TIMER();
        note();
        // The lambdas run while the timers around them are still open, so this also checks that
        // the newest timer is the innermost.
        const auto iterate = [] {
            KEL_FUNCTION_TIMER();
            note();
            // With an auto parameter the call operator is a template, which gives a signature text
            // of another form than that of the plain lambda around it.
            const auto generic = [](auto) {
                KEL_FUNCTION_TIMER();
                note();
            };
            generic(1);
        };
        iterate();
    }

    static void make()
    {
        KEL_FUNCTION_TIMER();
        note();
    }

    template <class T>
    T get(T value)
    {
        KEL_FUNCTION_TIMER();
        note();
        return value;
    }

    int operator()(int value)
    {
        KEL_FUNCTION_TIMER();
        note();
        return value;
    }

    bool operator<(const Solver&) const
    {
        KEL_FUNCTION_TIMER();
        note();
        return false;
    }

    // Being explicit, it runs only through the cast in main, which records it exactly once.
    explicit operator int() const
    {
        KEL_FUNCTION_TIMER();
        note();
        return 0;
    }
};

std::ostream& operator<<(std::ostream& out, const Solver&)
{
    KEL_FUNCTION_TIMER();
    note();
    return out;
}

// Used with a pair as its argument, so the signature has a comma and nested angle brackets that
// must not reach the name.
template <class T>
struct Grid {
    void run()
    {
        KEL_FUNCTION_TIMER();
        note();
        // A class local to a member function of a template: its name keeps the path through run
        // but not the template argument.
        struct Local {
            void go()
            {
                KEL_FUNCTION_TIMER();
                note();
            }
        };
        Local().go();
    }
};

} // namespace ns

int main()
{
    // Timing must be on before the first function runs, and the calls below must keep the order of
    // the expected list. The call of step records three names: its own and those of its two nested
    // lambdas.
    KelStartTiming();
    assemble();
    ns::Solver solver;
    solver.step();
    ns::Solver::make();
    static_cast<void>(solver.get(1));
    static_cast<void>(solver(1));
    static_cast<void>(solver < solver);
    static_cast<void>(static_cast<int>(solver));
    std::ostringstream out;
    out << solver;
    ns::Grid<std::pair<int, int>>().run();
    [] {
        KEL_FUNCTION_TIMER();
        note();
    }();

    // One entry for each call of note(), in the order of the calls: 14 in all. A timed function
    // added above needs its call and its entry at the same place.
    const char* const expected[] = {
        "assemble",
        "ns::Solver::Solver",
        "ns::Solver::step",
        "ns::Solver::step::lambda",
        "ns::Solver::step::lambda::lambda",
        "ns::Solver::make",
        "ns::Solver::get",
        "ns::Solver::operator()",
        "ns::Solver::operator<",
        "ns::Solver::operator int",
        "ns::operator<<",
        "ns::Grid::run",
        "ns::Grid::run::Local::go",
        "main::lambda",
    };
    const std::size_t count = sizeof expected / sizeof expected[0];
    if (seen.size() != count) {
        std::fprintf(stderr, "kel-function-timer-host: %zu timed functions, expected %zu\n", seen.size(), count);
        ++failures;
    }
    // Bounded by both lengths, so after a wrong count the names present on both sides are still
    // compared.
    for (std::size_t i = 0; i < count && i < seen.size(); ++i) {
        if (seen[i] != expected[i]) {
            std::fprintf(stderr, "kel-function-timer-host: timer '%s', expected '%s'\n", seen[i].c_str(),
                         expected[i]);
            ++failures;
        }
    }
    // Each timer was stopped where its function returned.
    if (KelInnermostTimer() == nullptr || std::strcmp(KelInnermostTimer(), "__Root__") != 0) {
        std::fprintf(stderr, "kel-function-timer-host: the function timers were not all stopped\n");
        ++failures;
    }
    KelClearTiming();
    if (failures == 0)
        std::printf("kel-function-timer-host: %zu function names, every check holds\n", count);
    // Maps any number of failures to 1, since an exit status can be cut to eight bits, where 256
    // would read as success.
    return failures == 0 ? 0 : 1;
}
