// Every text of the screens that may hold what the service or the user wrote is shown as
// plain text. Qt's text items render their text in an automatic format by default: a text
// holding markup is drawn as rich text, with its fonts and links, and the pictures it names
// are fetched from wherever they point (a tracking address, a local file).
//
// The rule this test holds the screens' QML (app/Views/**.qml) to:
// - A text item (Text, Label, TextEdit, TextArea, and any component of the screens built on
//   one) whose text is not a constant written in the view states a plain-text format
//   (`textFormat: Text.PlainText`, or TextEdit's). A constant is a string literal, literals
//   joined with "+", or qsTr() of one. Anything else counts as outside data: a presenter's
//   or the state object's property, a model's role, a property of the component that its
//   user sets, an alias, or no binding at all (the text then comes from elsewhere).
// - A control of the styles (not of the templates) draws its text with the style's own label:
//   one whose text or title is not a constant brings its own content item. So does one that
//   shows its action's text, and a menu whose items (the style's, or a delegate of the style)
//   show its actions' texts.
// - An attached hint (`ToolTip.text`) is drawn by the style's tool tip: only a constant.
// - A format set where a component is used holds over the component's own.
//
// The files are read by a small reader of QML's structure (objects, bindings, property
// declarations, inline components, lists of objects); scripts are skipped whole.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

struct Token {
    enum class Kind { identifier, string, number, punctuation, newline, end };
    Kind kind;
    QString text;
    int line;
};

// QML's tokens, without comments; a line break is a token, since it may end a binding.
QList<Token> tokenize(const QString& source) {
    QList<Token> tokens;
    int line = 1;
    qsizetype i = 0;
    const qsizetype n = source.size();
    static const QStringList operators = {"===", "!==", "=>", "==", "!=", "<=", ">=", "&&", "||", "??", "?.", "++", "--"};
    while (i < n) {
        const QChar c = source[i];
        if (c == u'\n') {
            tokens.append({Token::Kind::newline, QStringLiteral("\n"), line});
            ++line;
            ++i;
        } else if (c.isSpace()) {
            ++i;
        } else if (source.mid(i, 2) == QLatin1String("//")) {
            while (i < n && source[i] != u'\n') ++i;
        } else if (source.mid(i, 2) == QLatin1String("/*")) {
            const qsizetype close = source.indexOf(QLatin1String("*/"), i + 2);
            const qsizetype stop = close < 0 ? n : close + 2;
            line += int(source.mid(i, stop - i).count(u'\n'));
            i = stop;
        } else if (c == u'"' || c == u'\'' || c == u'`') {
            const int startLine = line;
            qsizetype j = i + 1;
            while (j < n && source[j] != c) {
                if (source[j] == u'\\') ++j;
                else if (source[j] == u'\n') ++line;
                ++j;
            }
            tokens.append({Token::Kind::string, source.mid(i, j + 1 - i), startLine});
            i = j + 1;
        } else if (c.isLetter() || c == u'_' || c == u'$') {
            qsizetype j = i;
            while (j < n && (source[j].isLetterOrNumber() || source[j] == u'_' || source[j] == u'$')) ++j;
            tokens.append({Token::Kind::identifier, source.mid(i, j - i), line});
            i = j;
        } else if (c.isDigit()) {
            qsizetype j = i;
            while (j < n && (source[j].isLetterOrNumber() || source[j] == u'.')) ++j;
            tokens.append({Token::Kind::number, source.mid(i, j - i), line});
            i = j;
        } else {
            QString text(c);
            for (const QString& op : operators) {
                if (source.mid(i, op.size()) == op) {
                    text = op;
                    break;
                }
            }
            tokens.append({Token::Kind::punctuation, text, line});
            i += text.size();
        }
    }
    tokens.append({Token::Kind::end, QString(), line});
    return tokens;
}

// One object of a file: its type as written, its bindings (the value's tokens; an object
// value has none), the objects declared in its body and where it starts.
struct QmlObject {
    QString type;
    int line = 0;
    QHash<QString, QList<Token>> bindings;
    QHash<QString, std::shared_ptr<QmlObject>> objectValues;  // bindings whose value is an object
    QList<std::shared_ptr<QmlObject>> children;
};

struct QmlFile {
    QString path;
    QHash<QString, QString> imports;  // alias (empty: none) → module, one per alias
    QStringList unaliasedImports;
    QList<std::shared_ptr<QmlObject>> objects;
    QHash<QString, std::shared_ptr<QmlObject>> inlineComponents;  // name → its root object
    QHash<QString, std::shared_ptr<QmlObject>> ids;
    QStringList problems;  // what the reader could not follow
};

class Reader {
public:
    explicit Reader(QmlFile& file, const QString& source) : file_(file), tokens_(tokenize(source)) {}

    void read() {
        while (!atEnd()) {
            skipBreaks();
            if (atEnd()) break;
            if (isWord("import")) {
                readImport();
            } else if (isWord("pragma")) {
                skipLine();
            } else if (startsObject()) {
                readObject();
            } else {
                problem(QStringLiteral("unexpected \"%1\" at the top").arg(peek().text));
                ++pos_;
            }
        }
    }

private:
    const Token& peek(qsizetype ahead = 0) const {
        return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)];
    }
    bool atEnd() const { return peek().kind == Token::Kind::end; }
    bool isWord(const char* word, qsizetype ahead = 0) const {
        return peek(ahead).kind == Token::Kind::identifier && peek(ahead).text == QLatin1String(word);
    }
    bool isPunct(const char* text, qsizetype ahead = 0) const {
        return peek(ahead).kind == Token::Kind::punctuation && peek(ahead).text == QLatin1String(text);
    }
    void problem(const QString& what) { file_.problems << QStringLiteral("%1:%2: %3").arg(file_.path).arg(peek().line).arg(what); }
    void skipBreaks() {
        while (peek().kind == Token::Kind::newline || isPunct(";")) ++pos_;
    }
    void skipLine() {
        while (!atEnd() && peek().kind != Token::Kind::newline) ++pos_;
    }

    // The length in tokens of a dotted name at `at` ("Layout.fillWidth", "T.Menu"), 0 if none.
    qsizetype nameLength(qsizetype at) const {
        const auto token = [&](qsizetype k) -> const Token& { return tokens_[std::min(k, tokens_.size() - 1)]; };
        if (token(at).kind != Token::Kind::identifier) return 0;
        qsizetype k = at + 1;
        while (token(k).kind == Token::Kind::punctuation && token(k).text == QLatin1String(".") &&
               token(k + 1).kind == Token::Kind::identifier) {
            k += 2;
        }
        return k - at;
    }
    QString qualifiedName(qsizetype at) const {
        QString name;
        for (qsizetype k = at; k < at + nameLength(at); ++k) name += tokens_[k].text;
        return name;
    }
    static bool isTypeName(const QString& name) {
        const QString last = name.section(u'.', -1);
        return !last.isEmpty() && last[0].isUpper();
    }
    // `Type {` or `Type on property {` here.
    bool startsObject() const {
        const qsizetype length = nameLength(pos_);
        if (length == 0 || !isTypeName(qualifiedName(pos_))) return false;
        if (isPunct("{", length)) return true;
        return isWord("on", length) && nameLength(pos_ + length + 1) > 0 &&
               isPunct("{", length + 1 + nameLength(pos_ + length + 1));
    }

    void readImport() {
        ++pos_;
        QString module;
        while (!atEnd() && peek().kind != Token::Kind::newline && !isWord("as")) {
            if (peek().kind != Token::Kind::number) module += peek().text;
            ++pos_;
        }
        module = module.trimmed();
        if (isWord("as")) {
            file_.imports.insert(peek(1).text, module);
            pos_ += 2;
        } else {
            file_.unaliasedImports << module;
        }
        skipLine();
    }

    // An object at `pos_` (its type, perhaps "on property", then its body).
    std::shared_ptr<QmlObject> readObject() {
        auto object = std::make_shared<QmlObject>();
        object->type = qualifiedName(pos_);
        object->line = peek().line;
        file_.objects << object;
        pos_ += nameLength(pos_);
        if (isWord("on")) pos_ += 1 + nameLength(pos_ + 1);
        readBody(object.get());
        return object;
    }

    // `{ ... }` of an object or of a group of properties (`font { ... }`), `pos_` on "{".
    void readBody(QmlObject* object, const QString& group = {}) {
        ++pos_;  // "{"
        while (true) {
            skipBreaks();
            if (atEnd()) {
                problem(QStringLiteral("a body without end"));
                return;
            }
            if (isPunct("}")) {
                ++pos_;
                return;
            }
            readMember(object, group);
        }
    }

    void readMember(QmlObject* object, const QString& group) {
        if (isWord("component") && nameLength(pos_ + 1) == 1 && isPunct(":", 2)) {
            const QString name = peek(1).text;
            pos_ += 3;
            if (!startsObject()) {
                problem(QStringLiteral("a component without a type"));
                return;
            }
            file_.inlineComponents.insert(name, readObject());
            return;
        }
        if (isWord("signal")) {
            skipStatement();
            return;
        }
        if (isWord("function")) {
            pos_ += 2;
            skipBalanced();  // the parameters
            while (!atEnd() && !isPunct("{")) ++pos_;
            skipBalanced();  // the body
            return;
        }
        if (isWord("enum")) {
            while (!atEnd() && !isPunct("{")) ++pos_;
            skipBalanced();
            return;
        }
        // "property" is also a property's name (an animation's, a binding's).
        if ((isWord("readonly") || isWord("required") || isWord("default") || isWord("property")) && !isPunct(":", 1)) {
            readPropertyDeclaration(object);
            return;
        }
        if (startsObject()) {
            object->children << readObject();
            return;
        }
        const qsizetype length = nameLength(pos_);
        if (length > 0 && isPunct("{", length)) {
            // A group of properties.
            const QString name = qualifiedName(pos_);
            pos_ += length;
            readBody(object, group.isEmpty() ? name : group + u'.' + name);
            return;
        }
        if (length > 0 && isPunct(":", length)) {
            const QString name = qualifiedName(pos_);
            pos_ += length + 1;
            readValue(object, group.isEmpty() ? name : group + u'.' + name);
            return;
        }
        problem(QStringLiteral("cannot read \"%1\"").arg(peek().text));
        skipStatement();
    }

    // `[readonly|required|default] property <type> name[: value]`, or `required name`.
    void readPropertyDeclaration(QmlObject* object) {
        while (isWord("readonly") || isWord("required") || isWord("default")) ++pos_;
        if (!isWord("property")) {
            skipStatement();  // "required name": the name's binding is elsewhere
            return;
        }
        ++pos_;
        pos_ += nameLength(pos_);  // the type
        if (isPunct("<")) {
            while (!atEnd() && !isPunct(">")) ++pos_;
            ++pos_;
        }
        const QString name = peek().text;
        ++pos_;
        if (isPunct(":")) {
            ++pos_;
            readValue(object, name);
        }
    }

    // A binding's value: an object, a list (of objects or values), or an expression.
    void readValue(QmlObject* object, const QString& name) {
        while (peek().kind == Token::Kind::newline) ++pos_;
        if (startsObject()) {
            object->bindings.insert(name, {});
            object->objectValues.insert(name, readObject());
            return;
        }
        if (isPunct("[")) {
            const qsizetype start = pos_;
            ++pos_;
            while (true) {
                while (peek().kind == Token::Kind::newline || isPunct(",")) ++pos_;
                if (atEnd() || isPunct("]")) break;
                if (startsObject()) {
                    readObject();
                } else {
                    skipExpression({",", "]"});
                }
            }
            ++pos_;  // "]"
            object->bindings.insert(name, tokens_.mid(start, pos_ - start));
            return;
        }
        const qsizetype start = pos_;
        skipExpression({";", "}"});
        QList<Token> value;
        for (qsizetype k = start; k < pos_; ++k) {
            if (tokens_[k].kind != Token::Kind::newline) value << tokens_[k];
        }
        object->bindings.insert(name, value);
    }

    // Up to the end of an expression: a line break, or one of `stops`, outside brackets. A
    // line that ends in an operator, or a next line that starts with one, goes on.
    void skipExpression(const QStringList& stops) {
        static const QStringList continuing = {"?", ":", ".", "?.", "+", "-", "*", "/", "%", "&&", "||", "??", "=>",
                                               "=", "==", "===", "!=", "!==", "<", ">", "<=", ">=", "!", ",", "("};
        static const QStringList leading = {"?", ":", ".", "?.", "+", "*", "/", "&&", "||", "??"};
        QString last;
        while (!atEnd()) {
            const Token& token = peek();
            if (token.kind == Token::Kind::punctuation) {
                if (stops.contains(token.text)) return;
                if (token.text == QLatin1String("(") || token.text == QLatin1String("[") || token.text == QLatin1String("{")) {
                    skipBalanced();
                    last = QStringLiteral(")");
                    continue;
                }
            }
            if (token.kind == Token::Kind::newline) {
                qsizetype k = pos_;
                while (tokens_[k].kind == Token::Kind::newline) ++k;
                const Token& next = tokens_[k];
                const bool goesOn = continuing.contains(last) ||
                                    (next.kind == Token::Kind::punctuation && leading.contains(next.text));
                if (!goesOn) return;
                pos_ = k;
                continue;
            }
            last = token.kind == Token::Kind::punctuation ? token.text : QString();
            ++pos_;
        }
    }
    void skipStatement() { skipExpression({";", "}"}); }

    // A bracketed run, from its opening token to after its closing one.
    void skipBalanced() {
        int depth = 0;
        do {
            const Token& token = peek();
            if (token.kind == Token::Kind::end) return;
            if (token.kind == Token::Kind::punctuation) {
                if (token.text == QLatin1String("(") || token.text == QLatin1String("[") || token.text == QLatin1String("{")) ++depth;
                if (token.text == QLatin1String(")") || token.text == QLatin1String("]") || token.text == QLatin1String("}")) --depth;
            }
            ++pos_;
        } while (depth > 0);
    }

    QmlFile& file_;
    QList<Token> tokens_;
    qsizetype pos_ = 0;
};

QmlFile readQml(const QString& path, const QString& source) {
    QmlFile file;
    file.path = path;
    Reader(file, source).read();
    for (const auto& object : file.objects) {
        const QList<Token> id = object->bindings.value(QStringLiteral("id"));
        if (id.size() == 1 && id.front().kind == Token::Kind::identifier) file.ids.insert(id.front().text, object);
    }
    return file;
}

// A string literal, literals joined with "+", or qsTr() of one.
bool isConstant(QList<Token> value) {
    if (value.size() >= 3 && value[0].kind == Token::Kind::identifier &&
        (value[0].text == QLatin1String("qsTr") || value[0].text == QLatin1String("qsTrId")) &&
        value[1].text == QLatin1String("(") && value.last().text == QLatin1String(")")) {
        value = value.mid(2, value.size() - 3);
    }
    if (value.isEmpty()) return false;
    for (qsizetype k = 0; k < value.size(); ++k) {
        const bool expected = k % 2 == 0 ? value[k].kind == Token::Kind::string
                                         : value[k].kind == Token::Kind::punctuation && value[k].text == QLatin1String("+");
        if (!expected) return false;
    }
    return value.size() % 2 == 1;
}

bool isPlainFormat(const QList<Token>& value) {
    QString written;
    for (const Token& token : value) written += token.text;
    static const QRegularExpression plain(QStringLiteral(R"(^(Text|TextEdit|Label|TextArea)\.PlainText$)"));
    return plain.match(written).hasMatch();
}

const QStringList kTextItems = {"Text", "Label", "TextEdit", "TextArea"};
// Controls that draw a text of theirs with the style's label, unless given a content item.
const QStringList kStyledControls = {"Button", "RoundButton", "ToolButton", "DelayButton", "CheckBox",
                                     "RadioButton", "Switch", "ItemDelegate", "CheckDelegate",
                                     "RadioDelegate", "SwitchDelegate", "SwipeDelegate", "MenuItem",
                                     "TabButton", "MenuBarItem", "Dialog", "GroupBox", "Menu", "ToolTip"};

bool isControlsModule(const QString& module) {
    return module.startsWith(QLatin1String("QtQuick.Controls")) || module == QLatin1String("QtQuick.Templates");
}

bool hasConstantText(const QmlObject& object) {
    const auto text = object.bindings.find(QStringLiteral("text"));
    return text != object.bindings.end() && !object.objectValues.contains(QStringLiteral("text")) && isConstant(*text);
}

// The screens' QML read together, so that a type may be a component of another file.
class Screens {
public:
    void add(QmlFile file) {
        const QString name = QFileInfo(file.path).completeBaseName();
        if (!file.objects.isEmpty()) fileComponents_.insert(name, files_.size());
        files_ << std::move(file);
    }
    const QList<QmlFile>& files() const { return files_; }

    struct Finding {
        int checked = 0;  // text items and styled controls looked at
        QStringList violations;
        QStringList problems;
    };

    Finding check() const {
        Finding finding;
        for (const QmlFile& file : files_) {
            finding.problems << file.problems;
            for (const auto& object : file.objects) {
                const auto violation = [&](int line, const QString& what) {
                    finding.violations << QStringLiteral("%1:%2: %3 %4").arg(file.path).arg(line).arg(object->type, what);
                };
                checkAttachedHints(file, *object, violation);
                const Resolved type = resolve(file, object->type);
                if (type.textItem) {
                    ++finding.checked;
                    const bool constant = hasConstantText(*object);
                    // A format set where the component is used holds over the component's own.
                    const auto format = object->bindings.find(QStringLiteral("textFormat"));
                    const bool plain = format != object->bindings.end() ? isPlainFormat(*format) : type.plainByComponent;
                    if (!constant && !plain) {
                        violation(object->line, QStringLiteral("shows %1 without a plain-text format")
                                                    .arg(object->bindings.contains(QStringLiteral("text")) ? QStringLiteral("outside data")
                                                                                                            : QStringLiteral("a text set elsewhere")));
                    }
                    continue;
                }
                if (type.styledControl) {
                    ++finding.checked;
                    if (!object->bindings.contains(QStringLiteral("contentItem"))) checkStyledLabel(file, *object, violation);
                }
                if (type.menu && itemsOfTheStyle(file, *object, type)) {
                    for (const auto& child : object->children) {
                        if (resolve(file, child->type).action && !hasConstantText(*child)) {
                            violation(child->line, QStringLiteral("shows its action's text with the style's menu item"));
                        }
                    }
                }
            }
        }
        return finding;
    }

private:
    struct Resolved {
        bool textItem = false;
        bool styledControl = false;
        bool action = false;
        bool menu = false;
        bool plainByComponent = false;  // a component of ours that sets the plain format itself
        // The root of a component of ours that names the menu's delegate.
        const QmlObject* delegateOwner = nullptr;
        const QmlFile* delegateFile = nullptr;
    };

    // What a type written in `file` is: one of Qt's text items, styled controls, actions or
    // menus, or a component of the screens built on one.
    Resolved resolve(const QmlFile& file, const QString& written, int depth = 0) const {
        Resolved result;
        if (depth > 8) return result;
        const QString qualifier = written.contains(u'.') ? written.section(u'.', 0, -2) : QString();
        const QString name = written.section(u'.', -1);
        const QString module = qualifier.isEmpty() ? QString() : file.imports.value(qualifier);
        const bool templates = module == QLatin1String("QtQuick.Templates");
        const bool styles = module.startsWith(QLatin1String("QtQuick.Controls")) ||
                            (qualifier.isEmpty() && std::any_of(file.unaliasedImports.cbegin(), file.unaliasedImports.cend(), [](const QString& m) {
                                 return m.startsWith(QLatin1String("QtQuick.Controls"));
                             }));
        const bool controls = qualifier.isEmpty() ? std::any_of(file.unaliasedImports.cbegin(), file.unaliasedImports.cend(), isControlsModule)
                                                  : isControlsModule(module);
        if (kTextItems.contains(name) && (qualifier.isEmpty() || module.startsWith(QLatin1String("QtQuick")))) {
            result.textItem = true;
            return result;
        }
        if (qualifier.isEmpty() && file.inlineComponents.contains(name)) {
            return throughComponent(file, file.inlineComponents.value(name), depth);
        }
        if (qualifier.isEmpty() && fileComponents_.contains(name)) {
            const QmlFile& other = files_[fileComponents_.value(name)];
            return throughComponent(other, other.objects.first(), depth);
        }
        if (!templates && styles && kStyledControls.contains(name)) result.styledControl = true;
        result.action = controls && name == QLatin1String("Action");
        result.menu = controls && name == QLatin1String("Menu");
        return result;
    }

    // A component of the screens, from its root object: a text item whose root sets a format
    // keeps it for every use, and a menu whose root names a delegate keeps that.
    Resolved throughComponent(const QmlFile& file, const std::shared_ptr<QmlObject>& root, int depth) const {
        Resolved result = resolve(file, root->type, depth + 1);
        if (result.menu && root->bindings.contains(QStringLiteral("delegate"))) {
            result.delegateOwner = root.get();
            result.delegateFile = &file;
        }
        if (!result.textItem) return result;
        const auto format = root->bindings.find(QStringLiteral("textFormat"));
        if (format != root->bindings.end()) result.plainByComponent = isPlainFormat(*format);
        return result;
    }

    // A styled control's own label: its text or title, or its action's text when it sets no
    // text of its own.
    template <class Violation>
    void checkStyledLabel(const QmlFile& file, const QmlObject& object, const Violation& violation) const {
        for (const char* name : {"text", "title"}) {
            const auto value = object.bindings.find(QLatin1String(name));
            if (value != object.bindings.end() && !isConstant(*value)) {
                violation(object.line, QStringLiteral("draws its %1 with the style's label").arg(QLatin1String(name)));
            }
        }
        if (object.bindings.contains(QStringLiteral("text")) || !object.bindings.contains(QStringLiteral("action"))) return;
        // An action of the view is read; one from elsewhere counts as outside data.
        std::shared_ptr<QmlObject> action = object.objectValues.value(QStringLiteral("action"));
        const QList<Token> value = object.bindings.value(QStringLiteral("action"));
        if (!action && value.size() == 1) action = file.ids.value(value.front().text);
        if (!action || !hasConstantText(*action)) {
            violation(object.line, QStringLiteral("draws its action's text with the style's label"));
        }
    }

    // Whether a menu's items draw its actions' texts with the style's label: the style's own
    // items, or a delegate of the style's with no content item of its own. A template's menu
    // without a delegate makes no items; a delegate this reader cannot see counts as the
    // style's.
    bool itemsOfTheStyle(const QmlFile& file, const QmlObject& menu, const Resolved& type) const {
        const QmlObject* owner = &menu;
        const QmlFile* ownerFile = &file;
        if (!menu.bindings.contains(QStringLiteral("delegate")) && type.delegateOwner) {
            owner = type.delegateOwner;
            ownerFile = type.delegateFile;
        }
        if (!owner->bindings.contains(QStringLiteral("delegate"))) return type.styledControl;
        std::shared_ptr<QmlObject> delegate = owner->objectValues.value(QStringLiteral("delegate"));
        const QList<Token> value = owner->bindings.value(QStringLiteral("delegate"));
        if (!delegate && value.size() == 1) delegate = ownerFile->ids.value(value.front().text);
        if (delegate && delegate->type.section(u'.', -1) == QLatin1String("Component") && !delegate->children.isEmpty()) {
            delegate = delegate->children.front();
        }
        if (!delegate) return true;
        return resolve(*ownerFile, delegate->type).styledControl && !delegate->bindings.contains(QStringLiteral("contentItem"));
    }

    // Attached hints (`ToolTip.text`, however qualified): the style's one tool tip draws them
    // with its own label.
    template <class Violation>
    void checkAttachedHints(const QmlFile& file, const QmlObject& object, const Violation& violation) const {
        for (auto binding = object.bindings.cbegin(); binding != object.bindings.cend(); ++binding) {
            const QStringList parts = binding.key().split(u'.');
            if (parts.size() < 2 || parts.last() != QLatin1String("text") || parts[parts.size() - 2] != QLatin1String("ToolTip")) continue;
            const QString qualifier = parts.mid(0, parts.size() - 2).join(u'.');
            const bool controls = qualifier.isEmpty()
                                      ? std::any_of(file.unaliasedImports.cbegin(), file.unaliasedImports.cend(), isControlsModule)
                                      : isControlsModule(file.imports.value(qualifier));
            if (!controls) continue;
            if (object.objectValues.contains(binding.key()) || !isConstant(binding.value())) {
                violation(binding.value().isEmpty() ? object.line : binding.value().front().line,
                          QStringLiteral("has an attached hint of outside data, drawn by the style's tool tip"));
            }
        }
    }

    QList<QmlFile> files_;
    QHash<QString, qsizetype> fileComponents_;  // a file's name → the file
};

Screens screensOf(const QList<std::pair<QString, QString>>& sources) {
    Screens screens;
    for (const auto& [path, source] : sources) screens.add(readQml(path, source));
    return screens;
}

}  // namespace

// The reader and the rule on small views, each the fault it must find or the case it must let
// pass.
TEST(PlainTextRule, FindsTextsOfOutsideDataWithoutAPlainFormat) {
    struct Case {
        const char* what;
        QList<std::pair<QString, QString>> files;
        int violations;
    } cases[] = {
        {"a presenter's text in the automatic format", {{"A.qml", "import QtQuick\nItem {\n    Text { text: presenter.message }\n}\n"}}, 1},
        {"the same as plain text", {{"A.qml", "import QtQuick\nItem {\n    Text {\n        text: presenter.message\n        textFormat: Text.PlainText\n    }\n}\n"}}, 0},
        {"a rich format", {{"A.qml", "import QtQuick\nText { text: model.body; textFormat: Text.RichText }\n"}}, 1},
        {"literals", {{"A.qml", "import QtQuick\nColumn {\n    Text { text: \"Сегодня\" }\n    Text { text: qsTr('KIV ' + \"VPN\") }\n}\n"}}, 0},
        {"a literal joined to data", {{"A.qml", "import QtQuick\nText { text: \"v\" + version }\n"}}, 1},
        {"no text binding: set through an alias", {{"A.qml", "import QtQuick\nItem {\n    property alias label: shown.text\n    Text { id: shown }\n}\n"}}, 1},
        {"a Label of the controls, aliased", {{"A.qml", "import QtQuick\nimport QtQuick.Controls as C\nItem {\n    C.Label {\n        text: presenter.message\n        wrapMode: Text.Wrap\n    }\n}\n"}}, 1},
        {"a text area as an attached object", {{"A.qml", "import QtQuick\nimport QtQuick.Controls as Controls\nFlickable {\n    Controls.TextArea.flickable: Controls.TextArea {\n        text: presenter.draft\n    }\n}\n"}}, 1},
        {"a content item of a template button", {{"A.qml", "import QtQuick\nimport QtQuick.Templates as T\nT.AbstractButton {\n    contentItem: Text {\n        text: control.text\n        textFormat: Text.PlainText\n    }\n}\n"}}, 0},
        {"a ternary over lines, then a text", {{"A.qml", "import QtQuick\nItem {\n    color: selected\n           ? \"red\"\n           : \"blue\"\n    Text { text: row.title }\n}\n"}}, 1},
        {"scripts and handlers skipped whole", {{"A.qml", "import QtQuick\nItem {\n    function f() { const o = { text: 1 }; return o; }\n    onClicked: { if (a) { b() } }\n    Keys.onReturnPressed: (event) => { event.accepted = false }\n    Text { text: \"ok\" }\n}\n"}}, 0},
        {"a binding named property", {{"A.qml", "import QtQuick\nItem {\n    NumberAnimation { property: \"x\"; to: 1 }\n    Text { text: row.title }\n}\n"}}, 1},
        {"objects in a list", {{"A.qml", "import QtQuick\nItem {\n    states: [\n        State { name: \"a\" },\n        Text { text: row.title }\n    ]\n}\n"}}, 1},
        {"an inline component on Text, plain at its root", {{"A.qml", "import QtQuick\nItem {\n    component Caption: Text {\n        textFormat: Text.PlainText\n        font.pixelSize: 12\n    }\n    Caption { text: presenter.title }\n}\n"}}, 0},
        {"an inline component on Text, automatic", {{"A.qml", "import QtQuick\nItem {\n    component Caption: Text {\n        font.pixelSize: 12\n    }\n    Caption { text: presenter.title }\n}\n"}}, 2},
        {"a file component on Label, used elsewhere",
         {{"Caption.qml", "import QtQuick\nimport QtQuick.Controls\nLabel {\n    font.pixelSize: 12\n}\n"},
          {"B.qml", "import QtQuick\nItem {\n    Caption { text: presenter.title }\n}\n"}},
         2},
        {"a styled button with bound text", {{"A.qml", "import QtQuick\nimport QtQuick.Controls\nButton { text: presenter.action }\n"}}, 1},
        {"a styled button with a literal", {{"A.qml", "import QtQuick\nimport QtQuick.Controls\nButton { text: \"Download\" }\n"}}, 0},
        {"a template dialog with bound title", {{"A.qml", "import QtQuick\nimport QtQuick.Templates as T\nT.Dialog { title: presenter.title }\n"}}, 0},
        {"a styled dialog with bound title", {{"A.qml", "import QtQuick\nimport QtQuick.Controls\nDialog { title: presenter.title }\n"}}, 1},
        // Attached hints: the style's tool tip draws them with its own label.
        {"an attached hint of outside data", {{"A.qml", "import QtQuick\nimport QtQuick.Controls as C\nItem {\n    C.ToolTip.visible: true\n    C.ToolTip.text: presenter.title\n}\n"}}, 1},
        {"an attached hint, unqualified, of a property", {{"A.qml", "import QtQuick\nimport QtQuick.Controls\nItem {\n    property string label\n    ToolTip.text: label\n}\n"}}, 1},
        {"an attached hint of a literal", {{"A.qml", "import QtQuick\nimport QtQuick.Controls as C\nItem { C.ToolTip.text: \"Обновить статус\" }\n"}}, 0},
        // The format set where a component is used holds over the component's own.
        {"a rich format where a plain component is used", {{"A.qml", "import QtQuick\nItem {\n    component Caption: Text { textFormat: Text.PlainText }\n    Caption {\n        text: presenter.title\n        textFormat: Text.RichText\n    }\n}\n"}}, 1},
        {"a rich component on a plain one",
         {{"Caption.qml", "import QtQuick\nText { textFormat: Text.PlainText }\n"},
          {"Rich.qml", "import QtQuick\nCaption { textFormat: Text.RichText }\n"},
          {"B.qml", "import QtQuick\nItem {\n    Rich { text: presenter.title }\n}\n"}},
         2},
        {"a plain use of a rich component", {{"A.qml", "import QtQuick\nItem {\n    component Caption: Text {\n        text: \"—\"\n        textFormat: Text.RichText\n    }\n    Caption {\n        text: presenter.title\n        textFormat: Text.PlainText\n    }\n}\n"}}, 0},
        // Texts that reach a control through its action.
        {"a styled button showing its action's text", {{"A.qml", "import QtQuick\nimport QtQuick.Controls\nButton {\n    action: Action { text: presenter.title }\n}\n"}}, 1},
        {"a styled button showing an action named by its id", {{"A.qml", "import QtQuick\nimport QtQuick.Controls as C\nItem {\n    C.Action {\n        id: copy\n        text: presenter.title\n    }\n    C.Button { action: copy }\n}\n"}}, 1},
        {"a styled button showing an action from outside", {{"A.qml", "import QtQuick\nimport QtQuick.Controls\nButton { action: presenter.copyAction }\n"}}, 1},
        {"a styled button showing an action's literal", {{"A.qml", "import QtQuick\nimport QtQuick.Controls\nButton { action: Action { text: \"Копировать\" } }\n"}}, 0},
        {"a button's own text over its action's", {{"A.qml", "import QtQuick\nimport QtQuick.Controls\nButton {\n    text: \"Копировать\"\n    action: Action { text: presenter.title }\n}\n"}}, 0},
        {"a template button with an action draws no label", {{"A.qml", "import QtQuick\nimport QtQuick.Templates as T\nT.Button { action: T.Action { text: presenter.title } }\n"}}, 0},
        // A menu of actions: each shown by the menu's delegate.
        {"a styled menu of actions", {{"A.qml", "import QtQuick\nimport QtQuick.Controls\nMenu {\n    Action { text: presenter.first }\n    Action { text: \"Выход\" }\n}\n"}}, 1},
        {"a template menu with a styled delegate", {{"A.qml", "import QtQuick\nimport QtQuick.Controls as C\nimport QtQuick.Templates as T\nT.Menu {\n    delegate: C.MenuItem {}\n    T.Action { text: presenter.first }\n}\n"}}, 1},
        {"a styled menu whose delegate draws plain text",
         {{"A.qml", "import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Templates as T\nMenu {\n    delegate: T.MenuItem {\n        id: entry\n        contentItem: Text {\n            text: entry.text\n            textFormat: Text.PlainText\n        }\n    }\n    Action { text: presenter.first }\n}\n"}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Screens::Finding finding = screensOf(c.files).check();
        EXPECT_TRUE(finding.problems.isEmpty()) << finding.problems.join(u'\n').toStdString();
        EXPECT_EQ(finding.violations.size(), c.violations) << finding.violations.join(u'\n').toStdString();
    }
}

// The screens' own QML holds to the rule.
TEST(PlainTextRule, TheScreensShowOutsideDataAsPlainText) {
    const QDir views(QStringLiteral(KIV_VIEWS_SOURCE_DIR));
    ASSERT_TRUE(views.exists()) << views.path().toStdString();
    QList<std::pair<QString, QString>> sources;
    QDirIterator files(views.path(), {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        sources.append({views.relativeFilePath(path), QString::fromUtf8(file.readAll())});
    }
    // Every screen group's files were found, and their texts read.
    EXPECT_GE(sources.size(), 30);
    const Screens::Finding finding = screensOf(sources).check();
    EXPECT_TRUE(finding.problems.isEmpty()) << finding.problems.join(u'\n').toStdString();
    EXPECT_GE(finding.checked, 80);
    EXPECT_TRUE(finding.violations.isEmpty()) << finding.violations.join(u'\n').toStdString();
}
