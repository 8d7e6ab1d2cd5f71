/*
 * Makes the script component on top of a ScriptEngine. invoke dispatches by member name,
 * "Language" to a property that accepts only the script language names and "AddCode" or "Eval" to
 * run, which runs the text as a program or as an expression. The prelude is compiled once per
 * process and shared, and an AddCode whose text equals it runs the compiled program instead of
 * compiling the text again. provide_script_component registers the factory once per process.
 */
#include "ScriptComponent.h"

#include <optional>
#include <string>

#include "ScriptEngine.h"
#include "ScriptPrelude.h"
#include "vintrel/text/CodePage.h"

namespace vintrel {

namespace {

bool is_script_language(std::u16string_view name) {
    std::u16string lower(name);
    // Only ASCII letters are lowered, so "JavaScript" and "JSCRIPT" both match.
    for (char16_t& unit : lower) {
        if (unit >= u'A' && unit <= u'Z') {
            unit = static_cast<char16_t>(unit - u'A' + u'a');
        }
    }
    return lower == u"javascript" || lower == u"jscript";
}

// The prelude is added to every engine, and compiling it costs more than starting the engine;
// so it is compiled once and loaded as bytecode wherever it is added.
struct PreludeProgram {
    std::u16string source = cp936_to_utf16(script_prelude().bytes());
    // If compiling fails this stays empty, and AddCode of the prelude then compiles the text like
    // any other.
    std::optional<CompiledProgram> program = ScriptEngine::compile(source);
};

const PreludeProgram& prelude_program() {
    // Built on the first call; the C++ static initialisation makes concurrent first calls wait for
    // one build.
    static const PreludeProgram prelude;
    return prelude;
}

class ScriptComponent final : public Component {
public:
    explicit ScriptComponent(std::unique_ptr<ScriptEngine> engine) : engine_(std::move(engine)) {}

    DispatchResult invoke(std::string_view member, MemberAccess access,
                          std::span<const Variant> arguments) override {
        if (member_is(member, "Language")) {
            return language(access, arguments);
        }
        if (member_is(member, "AddCode")) {
            return run(access, arguments, ScriptEngine::Code::program);
        }
        if (member_is(member, "Eval")) {
            return run(access, arguments, ScriptEngine::Code::expression);
        }
        return DispatchResult::no_member();
    }

private:
    DispatchResult language(MemberAccess access, std::span<const Variant> arguments) {
        switch (access) {
            case MemberAccess::property_get:
                // Until a language is set, reading the property gives the empty value.
                return DispatchResult::done(language_.empty() ? Variant{}
                                                              : Variant::from_utf16(language_));
            case MemberAccess::property_put:
            case MemberAccess::property_put_ref: {
                // A rejected put leaves the language unchanged.
                if (arguments.size() != 1) {
                    return DispatchResult::failed();
                }
                std::u16string name = variant_to_utf16(arguments.back());
                if (!is_script_language(name)) {
                    return DispatchResult::failed();
                }
                language_ = std::move(name);
                return DispatchResult::done();
            }
            case MemberAccess::method:
                break;
        }
        return DispatchResult::no_member();
    }

    DispatchResult run(MemberAccess access, std::span<const Variant> arguments,
                       ScriptEngine::Code code) {
        if (access != MemberAccess::method) {
            return DispatchResult::no_member();
        }
        // A run fails until the language is set.
        if (arguments.size() != 1 || language_.empty()) {
            return DispatchResult::failed();
        }
        const std::u16string source = variant_to_utf16(arguments[0]);
        const PreludeProgram& prelude = prelude_program();
        std::optional<Variant> value =
            code == ScriptEngine::Code::program && prelude.program && source == prelude.source
                ? engine_->run(*prelude.program)
                : engine_->run(source, code);
        if (!value) {
            return DispatchResult::failed();
        }
        // AddCode's value is discarded, so it always gives the empty value.
        return DispatchResult::done(code == ScriptEngine::Code::expression ? std::move(*value)
                                                                           : Variant{});
    }

    std::unique_ptr<ScriptEngine> engine_;
    std::u16string language_;
};

}  // namespace

std::shared_ptr<Component> make_script_component() {
    std::unique_ptr<ScriptEngine> engine = ScriptEngine::create();
    if (engine == nullptr) {
        return nullptr;
    }
    return std::make_shared<ScriptComponent>(std::move(engine));
}

void provide_script_component() {
    // The lambda runs only on the first call; later calls find the static already set.
    static const bool provided = [] {
        provide_component(script_component_class, [] { return make_script_component(); });
        return true;
    }();
    (void)provided;
}

}  // namespace vintrel
