/*
 * Edits a private PromptTemplateDefinition for the view and passes it to the template store only
 * in store(). The index and priority setters ignore input they cannot use, change copy_ and emit
 * copyChanged, on which bound views read the values again. Indexes coming from QML are positions
 * in the constant tables below, so a getter and its setter have to use the same table. Validity is
 * decided by copy_.isValid(); message() only finds the words for a failure.
 */
#include "ui/templates/template_editor_model.h"

#include <QVariantMap>

#include "assist/prompt_template_store.h"
#include "base/to_qstring.h"
#include "l10n/app_l10n.h"
#include "ui/templates/template_view_rules.h"

namespace kh {

namespace {

// The position in a table is the index of its checkbox, so setProvider(2, true) ticks claudeCode.
// providerOptions pairs this table with its titles by position, so a new provider needs a title at
// the same place there.
constexpr PromptTemplateProvider kProviders[] = {PromptTemplateProvider::any, PromptTemplateProvider::codex,
                                                 PromptTemplateProvider::claudeCode,
                                                 PromptTemplateProvider::general};
constexpr PromptWorkPhase kPhases[] = {PromptWorkPhase::starting, PromptWorkPhase::implementing,
                                       PromptWorkPhase::debugging, PromptWorkPhase::verifying,
                                       PromptWorkPhase::completing};
constexpr PromptContextSignal kSignals[] = {PromptContextSignal::dirty, PromptContextSignal::error,
                                            PromptContextSignal::ahead};
// The order has to follow the enum's declaration, because categoryIndex() casts the enum to int
// while setCategoryIndex looks the value up here. If the two orders differed, picking a row would
// store one category and then show another row as current.
constexpr PromptTemplateCategory kCategories[] = {
    PromptTemplateCategory::planning, PromptTemplateCategory::action, PromptTemplateCategory::review,
    PromptTemplateCategory::debug,    PromptTemplateCategory::test,   PromptTemplateCategory::finish,
    PromptTemplateCategory::external};

template <typename T>
bool contains(const std::vector<T>& list, T value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

QVariantMap option(const QString& title, bool ticked) {
    return {{QStringLiteral("title"), title}, {QStringLiteral("ticked"), ticked}};
}

// N is deduced from the array, so the result has one option per table entry, in table order,
// ticked when the template's own list holds that value. Titles are the raw names and are not
// translated.
template <typename T, std::size_t N>
QVariantList rawOptions(const T (&values)[N], const std::vector<T>& list) {
    QVariantList out;
    for (T v : values)
        out.push_back(option(toQString(toRaw(v)), contains(list, v)));
    return out;
}
}  // namespace

TemplateEditorModel::TemplateEditorModel(PromptTemplateStore& store, PromptTemplateDefinition copy,
                                         CardOrigin origin, QObject* parent)
    : CardEditorModel(origin, parent), store_(store), copy_(std::move(copy)) {}

QString TemplateEditorModel::heading() const {
    return toQString(AppL10n::tr("编辑 Prompt 模板"));
}
QString TemplateEditorModel::bodyLabel() const {
    return toQString(AppL10n::tr("插入内容（不会自动回车）"));
}
QString TemplateEditorModel::body() const {
    return shown(copy_.body);
}
void TemplateEditorModel::setBody(const QString& text) {
    setField(localized(copy_.body), text);
}

QString TemplateEditorModel::categoryLabel() const {
    return toQString(AppL10n::tr("分类"));
}
QStringList TemplateEditorModel::categories() const {
    QStringList out;
    for (PromptTemplateCategory c : kCategories)
        out.push_back(toQString(toRaw(c)));
    return out;
}
// An index of -1, which a Qt Quick ComboBox uses for no selection, is ignored like one past the
// end. Choosing the current category again emits nothing, which keeps a two-way binding from going
// round in circles.
void TemplateEditorModel::setCategoryIndex(int index) {
    if (index < 0 || index >= int(std::size(kCategories)) || kCategories[index] == copy_.category) return;
    copy_.category = kCategories[index];
    emit copyChanged();
}

QString TemplateEditorModel::priorityText() const {
    return toQString(AppL10n::tr("优先级 %@", copy_.priority));
}
// Asks the stepping rule itself whether a step would change the value, so the button's state and
// stepPriority agree at both ends of the range.
bool TemplateEditorModel::canRaisePriority() const {
    return canStepPriority(copy_.priority, +1);
}
bool TemplateEditorModel::canLowerPriority() const {
    return canStepPriority(copy_.priority, -1);
}
QString TemplateEditorModel::raisePriorityName() const {
    return toQString(AppL10n::tr("提高优先级"));
}
QString TemplateEditorModel::lowerPriorityName() const {
    return toQString(AppL10n::tr("降低优先级"));
}
// Only the sign of delta counts: inside the range, a delta of +5 raises the priority by 1, not by
// 5. Zero is turned away separately because canStepPriority would accept it for a value outside
// the range.
void TemplateEditorModel::stepPriority(int delta) {
    if (delta == 0 || !canStepPriority(copy_.priority, delta)) return;
    copy_.priority = steppedPriority(copy_.priority, delta > 0 ? 1 : -1);
    emit copyChanged();
}

QString TemplateEditorModel::conditionsTitle() const {
    return toQString(AppL10n::tr("推荐条件"));
}
// Whether the conditions are unfolded is view state: it leaves copy_ alone, has its own signal and
// is not stored.
void TemplateEditorModel::setConditionsOpen(bool open) {
    if (open == conditionsOpen_) return;
    conditionsOpen_ = open;
    emit conditionsOpenChanged();
}
QString TemplateEditorModel::providersLabel() const {
    return toQString(AppL10n::tr("适用 Agent"));
}
QString TemplateEditorModel::phasesLabel() const {
    return toQString(AppL10n::tr("适用阶段"));
}
QString TemplateEditorModel::signalsLabel() const {
    return toQString(AppL10n::tr("必要信号（可不选）"));
}

QVariantList TemplateEditorModel::providerOptions() const {
    // "Codex" and "Claude Code" are names, shown as they are.
    const QString titles[] = {toQString(AppL10n::tr("全部")), QStringLiteral("Codex"),
                              QStringLiteral("Claude Code"), toQString(AppL10n::tr("通用 App"))};
    QVariantList out;
    for (std::size_t i = 0; i < std::size(kProviders); ++i)
        out.push_back(option(titles[i], contains(copy_.providers, kProviders[i])));
    return out;
}
QVariantList TemplateEditorModel::phaseOptions() const {
    return rawOptions(kPhases, copy_.phases);
}
QVariantList TemplateEditorModel::signalOptions() const {
    return rawOptions(kSignals, copy_.contextSignals);
}

// The index is checked before the table is read. copyChanged goes out for each accepted click,
// whether or not the list changed. Nothing here demands that one provider stays ticked;
// templateProblem is what reports an empty list.
void TemplateEditorModel::setProvider(int index, bool ticked) {
    if (index < 0 || index >= int(std::size(kProviders))) return;
    tickInClickOrder(copy_.providers, kProviders[index], ticked);
    emit copyChanged();
}
void TemplateEditorModel::setPhase(int index, bool ticked) {
    if (index < 0 || index >= int(std::size(kPhases))) return;
    tickInClickOrder(copy_.phases, kPhases[index], ticked);
    emit copyChanged();
}
// Unlike providers and phases, signals may all be unticked: templateProblem has no rule against an
// empty list.
void TemplateEditorModel::setSignal(int index, bool ticked) {
    if (index < 0 || index >= int(std::size(kSignals))) return;
    tickInClickOrder(copy_.contextSignals, kSignals[index], ticked);
    emit copyChanged();
}

QString TemplateEditorModel::message() const {
    // isValid() has the last word. If it refuses a template in which templateProblem finds
    // nothing, `titles` stands in, because the message for `none` is an empty string and the user
    // would see no reason.
    if (copy_.isValid()) return {};
    const TemplateProblem problem = templateProblem(copy_);
    // The store's rule decides; every rule that fails has the same message.
    return toQString(
        templateProblemMessage(problem == TemplateProblem::none ? TemplateProblem::titles : problem));
}

// Works on a second copy, so copy_ keeps the form being edited while the title and body sent to
// the store go through toStore. The other fields are sent as they are.
void TemplateEditorModel::store() {
    PromptTemplateDefinition stored = copy_;
    stored.title = toStore(copy_.title);
    stored.body = toStore(copy_.body);
    store_.update(stored);
}

}  // namespace kh
