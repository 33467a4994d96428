// Problem-data logger and XML formatter: records parsed back by a real XML
// parser (Python's), caller texts with markup characters escaped, the
// single product elements, forced kinds and level names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "plxlog/src/util/CxStringBuff.h"
#include "plxlog/src/PLxPDXMLFormatter.h"
#include "tests/plxlog/src/core/PlxTestEnv.h"

namespace {

// Parses the records (wrapped in one root) and prints them one element a
// line; numbers that change from run to run print as "#".
const char kDumpScript[] = R"PY(
import re, sys, xml.etree.ElementTree as E
root = E.fromstring('<Log>' + open(sys.argv[1], encoding='utf-8').read() + '</Log>')
def attrs(e):
    return ' '.join('%s=%s' % (k, '#' if k == 'Millis' else v) for k, v in sorted(e.attrib.items()))
def text(e):
    t = e.text or ''
    return '#' if e.tag in ('Thread', 'Process') and t.isdigit() else t
def dump(e, depth):
    t = text(e).strip() if len(e) else text(e).strip('\n')
    print('%s%s %s|%s' % ('.' * depth, e.tag, attrs(e), t))
    for c in e:
        dump(c, depth + 1)
for e in root:
    dump(e, 0)
)PY";

// A test calls Open, logs, then calls Dump, which shuts everything down so that the file is
// finished before it is parsed. TearDown covers a test that ended before Dump. VDir is declared
// first and so destroyed last, after the session that writes into it.
class XmlTest : public testing::Test {
protected:
    // Logger "pd" writes through a file handler with the XML formatter "xml".
    void Open(const std::string& extra) {
        // Markup characters stand in the configured texts too, not just in the messages.
        // dateTimeFormat=T has no conversion in it, so Time reads T in every run and dumps can be
        // compared whole. extra comes last and brings its own line ends.
        std::string props = "pd.className=plx_pdlogger\n"
                            "pd.level=ALL\n"
                            "pd.organization=Org & <Co>\n"
                            "pd.product=Prod\"uct\n"
                            "pd.component=comp\n"
                            "pd.client=user<1>\n"
                            "pd.server=host\"<a>\n"
                            "pd.serverFormat=DNS\n"
                            "pd.productInstance=inst\n"
                            "pd.listenerNames=fh\n"
                            "fh.className=plx_filehandler\n"
                            "fh.fileName=" + VDir.File("out.xml") + "\n"
                            "fh.formatterName=xml\n"
                            "xml.className=plx_xmlformatter\n"
                            "xml.dateTimeFormat=T\n" + extra;
        VToolkit = std::make_unique<PlxToolkitSession>(VDir.Write("xml.properties", props));
        ASSERT_TRUE(VToolkit->Opened());
        VLogger = PLxGetObject("pd", nullptr);
        ASSERT_NE(VLogger, nullptr);
    }
    void TearDown() override {
        PLxReleaseObject(VLogger);
        VToolkit.reset();
    }
    // Closes the toolkit and returns the parser's dump of the file.
    std::string Dump() {
        PLxReleaseObject(VLogger);
        // Cleared so that TearDown does not release the same reference again.
        VLogger = nullptr;
        VToolkit.reset();
        std::string script = VDir.Write("dump.py", kDumpScript);
        std::string out = VDir.File("dump.txt");
        // 2>&1 sends Python's traceback into the dump file as well, so the check below can show
        // why a parse failed. The single quotes keep a path with blanks in one piece.
        std::string cmd = "python3 '" + script + "' '" + VDir.File("out.xml") + "' > '" + out + "' 2>&1";
        int rc = std::system(cmd.c_str());
        EXPECT_EQ(rc, 0) << PlxReadFile(out) << "\n" << PlxReadFile(VDir.File("out.xml"));
        return PlxReadFile(out);
    }

    PlxTempDir VDir;
    std::unique_ptr<PlxToolkitSession> VToolkit;
    PLxObject* VLogger = nullptr;
};

TEST_F(XmlTest, RecordsParseBackWithTheirTextsIntact) {
    Open("xml.singleServer=true\n");
    // %1$s is filled from the first parameter; 7 has no place in the text but still appears as a
    // Param. PLX_PARM_PROPERTY is followed by a property name and then its typed value:
    // correlationId gets an element of its own, while color< lands in LogAttribs.
    PLxLogError(VLogger, "nocatalog", 1, 20, "PLXBC0020E Out of <memory> & \"more\" ]]> end %1$s",
                PLX_PARM_STRING, "p]]>x<", PLX_PARM_INT, 7, PLX_PARM_PROPERTY, "correlationId", PLX_PARM_STRING,
                "c&1", PLX_PARM_PROPERTY, "color<", PLX_PARM_STRING, "red & \"blue\"", 0);
    // The end mark of a CDATA section hides behind two extra brackets here, and the parser must
    // still read back all four.
    PLxLogDebugMid(VLogger, "file\"x.cpp", "func<T>", 42, "trace ]]]]> text", 0);
    PLxLogText(VLogger, "plain", 0);
    // Expected as Severity=ERROR, the same as an error record. With no identifier at the start of
    // the text Id reads None, and the null catalog gives an empty attribute.
    PLxLogFatal(VLogger, nullptr, 0, 0, "no identifier", 0);
    // In the dump each level of nesting adds a dot, followed by the element name, its attributes
    // sorted by name, a bar and the text. Millis, Thread and Process change between runs and print
    // as #.
    EXPECT_EQ(Dump(),
              // The single server element stands once, before the first record.
              "Server Format=DNS|host\"<a>\n"
              "Message Id=PLXBC0020E Severity=ERROR|\n"
              ".Time Millis=#|T\n"
              ".ProductId |Prod\"uct\n"
              ".Component |comp\n"
              ".ProductInstance |inst\n"
              ".LogText |PLXBC0020E Out of <memory> & \"more\" ]]> end p]]>x<\n"
              ".LogAttribs |\n"
              "..Key |color<\n"
              "..Value |red & \"blue\"\n"
              "..Key |organization\n"
              "..Value |Org & <Co>\n"
              ".TranslationInfo Catalog=nocatalog MsgKey=20 SetId=1 Type=XPG4|\n"
              "..Param |p]]>x<\n"
              "..Param |7\n"
              ".CorrelationId |c&1\n"
              ".Principal |user<1>\n"
              "Trace Level=MID|\n"
              ".Time Millis=#|T\n"
              ".ProductId |Prod\"uct\n"
              ".Component |comp\n"
              ".ProductInstance |inst\n"
              ".LogText |trace ]]]]> text\n"
              ".LogAttribs |\n"
              "..Key |organization\n"
              "..Value |Org & <Co>\n"
              ".Source FileName=file\"x.cpp Line=42 Method=func<T>|\n"
              ".Thread |#\n"
              ".Process |#\n"
              ".Principal |user<1>\n"
              "Trace |\n"
              ".Time Millis=#|T\n"
              ".ProductId |Prod\"uct\n"
              ".Component |comp\n"
              ".ProductInstance |inst\n"
              ".LogText |plain\n"
              ".LogAttribs |\n"
              "..Key |organization\n"
              "..Value |Org & <Co>\n"
              ".Source FileName=None Method=None|\n"
              ".Thread |#\n"
              ".Process |#\n"
              ".Principal |user<1>\n"
              "Message Id=None Severity=ERROR|\n"
              ".Time Millis=#|T\n"
              ".ProductId |Prod\"uct\n"
              ".Component |comp\n"
              ".ProductInstance |inst\n"
              ".LogText |no identifier\n"
              ".LogAttribs |\n"
              "..Key |organization\n"
              "..Value |Org & <Co>\n"
              ".TranslationInfo Catalog= MsgKey=0 SetId=0 Type=XPG4|\n"
              ".Principal |user<1>\n");
}

TEST_F(XmlTest, ForcedKindsAndSingleElements) {
    // forceAsTrace turns warnings and infos, otherwise Message elements, into Trace elements with
    // their level as attribute. The two single settings move product and component out of the
    // records to the top of the file.
    Open("xml.forceAsTrace=true\nxml.singleProduct=true\nxml.singleComponent=true\n");
    PLxLogWarn(VLogger, nullptr, 0, 0, "PLXMP0072W warned", 0);
    PLxLogInfo(VLogger, nullptr, 0, 0, "PLXTK0050I told", 0);
    std::string dump = Dump();
    EXPECT_EQ(dump.find("Message"), std::string::npos) << dump;
    EXPECT_EQ(dump.substr(0, dump.find("Trace")), "ProductId |Prod\"uct\nComponent |comp\n");
    EXPECT_NE(dump.find("Trace Level=WARN|"), std::string::npos);
    EXPECT_NE(dump.find("Trace Level=INFO|"), std::string::npos);
    // A leading dot marks an element inside a record. The ones at the top have none, so this
    // search does not hit them.
    EXPECT_EQ(dump.find(".ProductId"), std::string::npos);
    EXPECT_EQ(dump.find(".Component"), std::string::npos);
}

TEST_F(XmlTest, BothForcesLeaveTheOwnKind) {
    // The two settings cancel each other: the warning stays a Message and both debug records stay
    // Trace.
    Open("xml.forceAsTrace=true\nxml.forceAsMessage=true\n");
    PLxLogWarn(VLogger, nullptr, 0, 0, "PLXMP0072W warned", 0);
    PLxLogDebugMax(VLogger, nullptr, nullptr, 0, "deep", 0);
    PLxLogDebugMin(VLogger, nullptr, nullptr, 0, "shallow", 0);
    std::string dump = Dump();
    EXPECT_NE(dump.find("Message Id=PLXMP0072W Severity=WARN|"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Trace Level=MAX|"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Trace Level=MIN|"), std::string::npos) << dump;
}

TEST(XmlText, EscapingLeavesPlainTextAlone) {
    // The cdata column is the inside of a section, without its outer marks. The text ]]> would end
    // the section early, so the section is closed after the two brackets and a new one is opened
    // for the >. The parser joins both parts again.
    struct Case {
        const char* in;
        const char* escaped;
        const char* cdata;
    } cases[] = {
        {"plain text", "plain text", "plain text"},
        {"a<b>&\"c\"'", "a&lt;b&gt;&amp;&quot;c&quot;'", "a<b>&\"c\"'"},
        {"]]>", "]]&gt;", "]]]]><![CDATA[>"},
        {"x]]>y]]>", "x]]&gt;y]]&gt;", "x]]]]><![CDATA[>y]]]]><![CDATA[>"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        CxStringBuff a{};
        CxStringBuff b{};
        plxPDXMLAppendEscaped(&a, c.in);
        plxPDXMLAppendCData(&b, c.in);
        // text is null if nothing was appended, which the empty row may leave, and std::string
        // must not be built from null.
        EXPECT_EQ(std::string(a.text ? a.text : ""), c.escaped);
        EXPECT_EQ(std::string(b.text ? b.text : ""), c.cdata);
        CxStringBuffDiscard(&a);
        CxStringBuffDiscard(&b);
    }
    // 1 admits a key to LogAttribs, where organization stands in the dumps above. 0 marks reserved
    // keys, such as product, which has its place in ProductId.
    EXPECT_EQ(plxPDXMLCheckKey("organization"), 1);
    for (const char* reserved : {"threadId", "product", "serverFormat", "plx_prop_srcline", "processId"})
        EXPECT_EQ(plxPDXMLCheckKey(reserved), 0) << reserved;
}

// Each hostile text as an attribute value, element text and CDATA section
// of one document; the parser prints what it read of each.
TEST(XmlText, HostileTextsStayReadableToAParser) {
    struct Case {
        const char* in;
        const char* read;  // Python's ascii() of the text read back
        // An XML parser turns a raw tab or line end in an attribute into a blank, while element
        // text and CDATA keep them.
        const char* attr = nullptr;  // the same for the attribute, when it differs
    } cases[] = {
        {"\x01start", R"('\ufffdstart')"},
        {"\x1b[31mred\x1b[0m", R"('\ufffd[31mred\ufffd[0m')"},
        {"\x0b\x0c\x1f\x08", R"('\ufffd\ufffd\ufffd\ufffd')"},
        {"a\x80z", R"('a\ufffdz')"},                       // lone trail byte
        {"end\xE2\x82", R"('end\ufffd\ufffd')"},           // cut sequence
        {"\xC0\xAF", R"('\ufffd\ufffd')"},                 // over-long "/"
        {"\xED\xA0\x80", R"('\ufffd\ufffd\ufffd')"},       // surrogate
        {"\xF4\x90\x80\x80", R"('\ufffd\ufffd\ufffd\ufffd')"},  // past U+10FFFF
        {"x\xEF\xBF\xBEy\xEF\xBF\xBFz", R"('x\ufffdy\ufffdz')"},  // U+FFFE, U+FFFF
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", R"('caf\xe9 \u20ac \U0001f600')"},
        {"\x7f\xC2\x85\xEE\x80\x80\xEF\xBF\xBD", R"('\x7f\x85\ue000\ufffd')"},
        {"]]><x a=\"&amp;\">]]", R"(']]><x a="&amp;">]]')"},
        {"tab\tline\nend", R"('tab\tline\nend')", R"('tab line end')"},
    };
    PlxTempDir dir;
    // The rows share one document, so a single character that the parser refuses fails the whole
    // test and not just its row.
    CxStringBuff doc{};
    CxStringBuffAppendStr(&doc, "<doc>");
    for (const Case& c : cases) {
        CxStringBuffAppendStr(&doc, "<r a=\"");
        plxPDXMLAppendEscaped(&doc, c.in);
        CxStringBuffAppendStr(&doc, "\"><e>");
        plxPDXMLAppendEscaped(&doc, c.in);
        CxStringBuffAppendStr(&doc, "</e><c><![CDATA[");
        plxPDXMLAppendCData(&doc, c.in);
        CxStringBuffAppendStr(&doc, "]]></c></r>\n");
    }
    CxStringBuffAppendStr(&doc, "</doc>");
    std::string file = dir.Write("hostile.xml", CxStringBuffPeekStr(&doc));
    CxStringBuffDiscard(&doc);
    // ascii() also prints a line end as \n, which keeps each row on one output line.
    std::string script = dir.Write("read.py", "import sys, xml.etree.ElementTree as E\n"
                                              "for r in E.parse(sys.argv[1]).getroot():\n"
                                              "    print(ascii(r.get('a')), ascii(r.find('e').text or ''),"
                                              " ascii(r.find('c').text or ''))\n");
    std::string out = dir.File("read.txt");
    std::string cmd = "python3 '" + script + "' '" + file + "' > '" + out + "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << PlxReadFile(out) << "\n" << PlxReadFile(file);
    std::vector<std::string> lines = PlxLines(PlxReadFile(out));
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) {
        const Case& c = cases[i];
        // The three fields are attribute, element text and CDATA, with the blank that print puts
        // between them. A null attr means that the attribute reads the same as the other two.
        EXPECT_EQ(lines[i], std::string(c.attr ? c.attr : c.read) + " " + c.read + " " + c.read) << i;
    }
}

TEST(XmlText, IdentifiersAtTheStartOfTexts) {
    // An identifier here is letters, then digits, then a closing letter. Three and five letters
    // are accepted, two are too few and seven too many.
    struct Case {
        const char* text;
        const char* id;  // null: none
    } cases[] = {
        {"PLXBC0020E Out of memory.", "PLXBC0020E"},
        {"PLX0051E The log manager could not read", "PLX0051E"},
        {"PL0051E two letters", nullptr},
        {"ABCDEFG123E seven letters", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        char* id = plxPDXMLGetMessageID(c.text);
        if (c.id)
            EXPECT_STREQ(id, c.id) << c.text;
        else
            EXPECT_EQ(id, nullptr) << c.text;
        // The returned text belongs to the caller. free also accepts the null that rows without an
        // identifier give.
        std::free(id);
    }
}

}  // namespace
